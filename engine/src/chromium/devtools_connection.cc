/*
 * Runs a browser process and exchanges NUL-terminated JSON messages with it over two pipes. Send()
 * queues a command and records its callback under one id; the writer thread empties the queue, and
 * the reader thread splits the incoming bytes into messages and passes each to HandleMessage().
 * When the reader's loop ends, whatever the cause, Disconnected() fails the commands still
 * waiting. mutex_ guards the queue and connection state, handlers_mutex_ the session handlers, and
 * callbacks run with neither held so that they can call back in.
 */
#include "src/chromium/devtools_connection.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "include/base/cef_logging.h"

namespace kqengine {
namespace {

// The largest message we accept: a 4K screencast PNG of busy text is well
// below this; anything larger is a broken peer.
const size_t kMaxMessageBytes = 256u * 1024u * 1024u;

// Resets the caller's variable to -1, so closing again does nothing; a second Stop() relies on
// this.
void CloseFd(int& fd) {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

// On the writer thread only, where SIGPIPE is blocked: a browser that went away makes the write
// fail with EPIPE, and the signal that it raised for this thread is taken, so that the host's own
// disposition of SIGPIPE is never needed nor changed.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // A pipe may take only part of the data, so the loop moves on by what was written and tries
    // again with the rest.
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EPIPE) {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        // A zero timeout takes a signal that is already pending without waiting for one; only an
        // interrupted call is repeated.
        const timespec now = {0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
      }
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

DevToolsConnection::DevToolsConnection() = default;

DevToolsConnection::~DevToolsConnection() { Stop(0); }

// Forks and executes the program, then learns from a third pipe whether the exec worked before it
// starts the threads. On a failed exec the child is already reaped when this returns.
bool DevToolsConnection::Launch(const std::string& program, const std::vector<std::string>& args,
                                std::string* error) {
  int to_child[2];    // child reads fd 3
  int from_child[2];  // child writes fd 4
  int exec_status[2];  // closes on a successful exec, carries errno otherwise
  // Close-on-exec keeps these ends out of other programs the host starts. The child's copies on 3
  // and 4 come from dup and dup2, which do not carry the flag over, so they survive the exec.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0 ||
      pipe2(exec_status, O_CLOEXEC) != 0 || pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    if (error)
      *error = std::string("pipe: ") + strerror(errno);
    return false;
  }
  // Built before the fork, since allocating memory in the child of a threaded process is not
  // async-signal-safe. argv points into these strings, so they must not change or move afterwards.
  std::vector<std::string> argv_text;
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int dev_null = open("/dev/null", O_RDWR | O_CLOEXEC);

  pid_t pid = fork();
  if (pid < 0) {
    if (error)
      *error = std::string("fork: ") + strerror(errno);
    return false;
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on.
    int in = dup(to_child[0]);
    // Both ends are copied before either is placed, because the pipes may themselves sit on 3 or 4
    // and dup2 would close an original that is still needed.
    int out = dup(from_child[1]);
    if (in < 0 || out < 0 || dup2(in, 3) < 0 || dup2(out, 4) < 0)
      _exit(127);
    if (dev_null >= 0) {
      dup2(dev_null, 0);
      dup2(dev_null, 1);
      dup2(dev_null, 2);  // its D-Bus and GPU noise would fill the host's terminal
    }
    // Nothing else of the host goes with it (a listening socket, an open file); closed at the
    // exec, so that a failed one can still report through exec_status.
    close_range(5, ~0U, CLOSE_RANGE_CLOEXEC);
    // The child leads a group whose id is its own pid, which is what lets Stop() signal its
    // helpers through -pid_.
    setpgid(0, 0);
    // The signal mask survives both fork and exec, so signals blocked in the launching thread
    // would otherwise stay blocked in the browser.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    int err = errno;
    ssize_t ignored = write(exec_status[1], &err, sizeof(err));
    (void)ignored;
    _exit(127);
  }
  if (dev_null >= 0)
    close(dev_null);
  // The parent must drop the child's ends: with its own copies open, the read of exec_status below
  // would never end, nor would the reader see the browser close its side.
  close(to_child[0]);
  close(from_child[1]);
  close(exec_status[1]);
  int child_errno = 0;
  ssize_t got;
  // Yields 0 when the write end closes without a report, as a successful exec makes it do, and the
  // bytes of errno when the exec failed.
  do {
    got = read(exec_status[0], &child_errno, sizeof(child_errno));
  } while (got < 0 && errno == EINTR);
  close(exec_status[0]);
  pid_ = pid;
  to_browser_ = to_child[1];
  from_browser_ = from_child[0];
  if (got > 0) {
    if (error)
      *error = std::string("cannot run ") + program + ": " + strerror(child_errno);
    CloseFd(to_browser_);
    CloseFd(from_browser_);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // The pid has been collected, so Stop() must not wait for it again.
    reaped_ = true;
    return false;
  }
  {
    // Must come before the threads start: a writer that finds an empty queue and connected_ false
    // returns at once.
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = true;
  }
  reader_ = std::thread([this] { ReadLoop(); });
  writer_ = std::thread([this] { WriteLoop(); });
  return true;
}

// Never waits for the browser: it only queues the text. Ids rise from 1, so 0 is free to mean
// failure.
int DevToolsConnection::Send(const std::string& method, const Json& params, const std::string& session,
                             ReplyCallback done) {
  int id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connected_ && !stopping_) {
      id = next_id_++;
      Json message = {{"id", id}, {"method", method}, {"params", params.is_null() ? Json::object() : params}};
      if (!session.empty())
        message["sessionId"] = session;
      std::string text;
      try {
        // Bytes that are not valid UTF-8 are replaced instead of making dump() throw, so one bad
        // string does not lose the command.
        text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
      } catch (const std::exception& e) {
        LOG(ERROR) << "DevTools command " << method << " not sent: " << e.what();
        id = 0;
      }
      if (id) {
        // The NUL ends the message on the pipe. It cannot occur inside, as JSON text escapes
        // control characters.
        text.push_back('\0');
        // The message and its pending entry are added under one lock, so the writer cannot send
        // it, and no reply can arrive, before the entry exists.
        outbox_.push_back(std::move(text));
        pending_[id] = Pending{std::move(done)};
        write_cv_.notify_one();
        return id;
      }
    }
  }
  // Reached when the connection is down or stopping, or the message could not be serialised. The
  // callback runs on the calling thread with the lock released, so it may itself call Send().
  if (done) {
    DevToolsReply reply;
    reply.error = "browser not connected";
    done(reply);
  }
  return 0;
}

DevToolsReply DevToolsConnection::SendAndWait(const std::string& method, const Json& params,
                                              const std::string& session, int timeout_ms) {
  // The callback shares ownership of the promise, because a reply may come after the timeout, when
  // this function has returned. A timeout does not withdraw the command.
  auto promise = std::make_shared<std::promise<DevToolsReply>>();
  std::future<DevToolsReply> future = promise->get_future();
  Send(method, params, session, [promise](const DevToolsReply& reply) { promise->set_value(reply); });
  if (future.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) {
    DevToolsReply reply;
    reply.error = "no reply within " + std::to_string(timeout_ms) + " ms";
    return reply;
  }
  return future.get();
}

void DevToolsConnection::SetSessionHandler(const std::string& session, EventHandler handler) {
  std::lock_guard<std::mutex> lock(handlers_mutex_);
  // The shared pointer keeps a handler alive while it runs, even if it is replaced meanwhile, and
  // gives RemoveSessionHandler an identity to compare.
  handlers_[session] = std::make_shared<EventHandler>(std::move(handler));
}

void DevToolsConnection::RemoveSessionHandler(const std::string& session) {
  std::unique_lock<std::mutex> lock(handlers_mutex_);
  auto it = handlers_.find(session);
  if (it == handlers_.end())
    return;
  // Kept for the comparison in the wait below, so that only this handler holds up the removal and
  // not one running for another session.
  std::shared_ptr<EventHandler> gone = it->second;
  handlers_.erase(it);
  // The reader may be inside this very handler; unless we are the reader,
  // wait until it has left it.
  if (std::this_thread::get_id() != reader_id_)
    handlers_cv_.wait(lock, [&] { return running_handler_ != gone; });
  // Destroying the handler destroys all it captured, which may call back into this object, so the
  // lock is released first.
  lock.unlock();
  gone.reset();
}

void DevToolsConnection::SetDisconnectHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_disconnect_ = std::move(handler);
}

bool DevToolsConnection::Connected() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

// A message with an "id" is a reply and goes to the callback stored by Send(); one without is an
// event and goes to its session's handler. Malformed messages are logged and dropped, leaving the
// connection up.
void DevToolsConnection::HandleMessage(const std::string& text) {
  Json message;
  try {
    message = Json::parse(text);
  } catch (const std::exception& e) {
    LOG(WARNING) << "DevTools message that is not JSON ignored: " << e.what();
    return;
  }
  if (!message.is_object()) {
    LOG(WARNING) << "DevTools message that is not an object ignored";
    return;
  }
  auto id_it = message.find("id");
  if (id_it != message.end()) {
    if (!id_it->is_number_integer()) {
      LOG(WARNING) << "DevTools reply with a malformed id ignored";
      return;
    }
    const int64_t id = id_it->get<int64_t>();
    ReplyCallback done;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The range is checked before narrowing to int: 4294967297 would otherwise typically become
      // 1 and complete the wrong command.
      auto it = id >= 0 && id <= INT32_MAX ? pending_.find(static_cast<int>(id)) : pending_.end();
      if (it == pending_.end()) {
        LOG(WARNING) << "DevTools reply to no command (id " << id << ") ignored";
        return;
      }
      // The entry is removed before its callback runs, so a repeated reply finds nothing and the
      // callback can send new commands without meeting a held lock.
      done = std::move(it->second.done);
      pending_.erase(it);
    }
    if (!done)
      return;
    DevToolsReply reply;
    auto error = message.find("error");
    // The mere presence of "error" makes the reply a failure, even when its content has an
    // unexpected form.
    if (error != message.end()) {
      reply.error = error->is_object() && error->contains("message") && (*error)["message"].is_string()
                        ? (*error)["message"].get<std::string>()
                        : std::string("error");
      if (error->is_object() && error->contains("code") && (*error)["code"].is_number_integer())
        reply.error_code = (*error)["code"].get<int>();
    } else {
      reply.ok = true;
      auto result = message.find("result");
      // A missing or odd result becomes an empty object, so callbacks can look up members without
      // checking its type.
      reply.result = result != message.end() && result->is_object() ? *result : Json::object();
    }
    done(reply);
    return;
  }
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) {
    LOG(WARNING) << "DevTools message without id or method ignored";
    return;
  }
  std::string session;
  auto session_it = message.find("sessionId");
  if (session_it != message.end() && session_it->is_string())
    session = session_it->get<std::string>();
  Json params = Json::object();
  auto params_it = message.find("params");
  if (params_it != message.end() && params_it->is_object())
    params = std::move(*params_it);

  std::shared_ptr<EventHandler> handler;
  {
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    auto it = handlers_.find(session);
    if (it == handlers_.end())
      return;
    // The handler is copied and marked as running in one locked step. It then runs unlocked, so it
    // may set or remove handlers, its own included.
    handler = it->second;
    running_handler_ = handler;
  }
  try {
    (*handler)(method->get<std::string>(), params);
  } catch (const std::exception& e) {
    // A field of an unexpected type in an event: the event is dropped.
    LOG(WARNING) << "DevTools event " << method->get<std::string>() << " ignored: " << e.what();
  }
  {
    // Reached also after a std::exception caught above. A mark left in place would keep
    // RemoveSessionHandler waiting for ever.
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    running_handler_.reset();
  }
  handlers_cv_.notify_all();
}

void DevToolsConnection::ReadLoop() {
  {
    // RemoveSessionHandler compares against this id under the same lock; a handler that removes
    // its own session would otherwise wait for itself.
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    reader_id_ = std::this_thread::get_id();
  }
  std::string buffer;
  std::vector<char> chunk(1 << 20);
  for (;;) {
    // Polling the wake pipe as well lets Stop() end a read that has no data coming, even if some
    // other process still holds the browser's end open.
    pollfd fds[2] = {{from_browser_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (fds[1].revents)
      break;  // Stop() asked us to go
    if (!fds[0].revents)
      continue;
    ssize_t got = read(from_browser_, chunk.data(), chunk.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (got <= 0)
      break;  // the browser's end closed
    size_t start = buffer.size();
    buffer.append(chunk.data(), static_cast<size_t>(got));
    size_t begin = 0;
    // Bytes before |start| were searched in earlier rounds. With 5 bytes left over and 4 new ones
    // whose NUL is at index 7, the scan covers 5 to 8, hands on bytes 0 to 6 and keeps byte 8.
    for (size_t i = start; i < buffer.size(); ++i) {
      if (buffer[i] != '\0')
        continue;
      HandleMessage(buffer.substr(begin, i - begin));
      begin = i + 1;
    }
    buffer.erase(0, begin);
    // Complete messages are gone by now, so this measures only the unfinished one.
    if (buffer.size() > kMaxMessageBytes) {
      LOG(ERROR) << "DevTools message larger than " << kMaxMessageBytes << " bytes; connection dropped";
      break;
    }
  }
  Disconnected();
}

void DevToolsConnection::WriteLoop() {
  // A browser that dies must not end the host with SIGPIPE on our writes (see WriteAll).
  sigset_t pipe_signal;
  // The mask belongs to this thread alone, so the host's other threads keep their handling of
  // SIGPIPE.
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  for (;;) {
    std::string text;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      write_cv_.wait(lock, [this] { return !outbox_.empty() || stopping_ || !connected_; });
      // Only an empty queue ends the loop, so commands queued before a stop, Browser.close among
      // them, are still written.
      if (outbox_.empty())
        return;
      // Moved out of the queue so that the write, which can block on a full pipe, happens without
      // the lock.
      text = std::move(outbox_.front());
      outbox_.pop_front();
    }
    if (!WriteAll(to_browser_, text.data(), text.size()))
      return;  // the reader sees the end and fails what is pending
  }
}

// Swaps the map out and runs the callbacks unlocked, since they may call Send(). Each waiting
// callback gets one failure, in order of id.
void DevToolsConnection::FailAllPending(const std::string& why) {
  std::map<int, Pending> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending.swap(pending_);
  }
  DevToolsReply reply;
  reply.error = why;
  for (auto& entry : pending)
    if (entry.second.done)
      entry.second.done(reply);
}

void DevToolsConnection::Disconnected() {
  std::function<void()> on_disconnect;
  bool was_stopping;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before the pending commands are failed, so that no command can be added after the
    // swap and wait for ever.
    connected_ = false;
    was_stopping = stopping_;
    // Taken out under the lock, so the handler runs at most once; after a requested stop it is
    // dropped without running.
    on_disconnect = std::move(on_disconnect_);
    on_disconnect_ = nullptr;
    write_cv_.notify_all();
  }
  FailAllPending("browser disconnected");
  if (!was_stopping)
    LOG(ERROR) << "Chromium (pid " << pid_ << ") closed its DevTools pipe";
  if (on_disconnect && !was_stopping)
    on_disconnect();
}

// Asks first, then waits, then kills, and only then ends the threads, so that the close command
// can still be written and its effect awaited.
void DevToolsConnection::Stop(int grace_ms) {
  if (pid_ < 0)
    return;
  bool already;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    already = stopping_;
    stopping_ = true;
  }
  if (!already && reader_.joinable()) {
    // The writer drains its queue before it looks at stopping_.
    std::lock_guard<std::mutex> lock(mutex_);
    if (connected_) {
      // Queued by hand because Send() refuses once stopping_ is set. The empty pending entry lets
      // the reply be matched instead of logged as unknown.
      const int id = next_id_++;
      pending_[id] = Pending{nullptr};
      Json message = {{"id", id}, {"method", "Browser.close"}, {"params", Json::object()}};
      std::string text = message.dump();
      text.push_back('\0');
      outbox_.push_back(std::move(text));
    }
    write_cv_.notify_all();
  }
  // Wait for the process to leave on its own, then make it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  int status = 0;
  while (!reaped_) {
    // Checks without blocking, about every 10 ms. With a grace of 0 the process gets this one
    // check before it is killed; ECHILD means there is no child left to wait for.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      reaped_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // The whole group: the browser's helpers (renderer, GPU, zygote) too.
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid_, SIGKILL);  // helpers left behind by a browser that went first
  if (wake_pipe_[1] >= 0) {
    char c = 1;
    ssize_t ignored = write(wake_pipe_[1], &c, 1);
    (void)ignored;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    write_cv_.notify_all();
  }
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id())
    reader_.join();
  if (writer_.joinable())
    writer_.join();
  CloseFd(to_browser_);
  CloseFd(from_browser_);
  CloseFd(wake_pipe_[0]);
  CloseFd(wake_pipe_[1]);
}

}  // namespace kqengine
