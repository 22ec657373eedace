// Stream readers, the stream resource handler and the scheme handler registry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/cef_scheme.h"
#include "include/cef_stream.h"
#include "include/wrapper/cef_stream_resource_handler.h"
#include "src/bridge/resource_request.h"

namespace {

// Reads items of one byte, so the returned count is also the number of bytes. chunk must not
// exceed the 64 bytes of buffer. Short reads are fine, as only a count of zero ends the loop.
std::string ReadAll(CefRefPtr<CefStreamReader> stream, size_t chunk) {
  std::string out;
  char buffer[64];
  for (;;) {
    const size_t got = stream->Read(buffer, 1, chunk);
    if (!got)
      return out;
    out.append(buffer, got);
  }
}

TEST(StreamReader, DataStreamKeepsItsOwnCopy) {
  char data[] = "hello world";
  CefRefPtr<CefStreamReader> stream = CefStreamReader::CreateForData(data, 11);
  ASSERT_TRUE(stream);
  // Overwrites all 12 bytes, the terminator included. A stream that had kept the pointer would now
  // read x's.
  memset(data, 'x', sizeof data);
  EXPECT_EQ(stream->Eof(), 0);
  EXPECT_EQ(ReadAll(stream, 4), "hello world");
  EXPECT_EQ(stream->Eof(), 1);
  EXPECT_EQ(stream->Tell(), 11);
  EXPECT_FALSE(stream->MayBlock());
}

TEST(StreamReader, DataStreamReadsWholeItemsAndSeeks) {
  char data[] = "abcdefg";
  CefRefPtr<CefStreamReader> stream = CefStreamReader::CreateForData(data, 7);
  char buffer[8] = {};
  // Seven bytes hold 7 / 3 = 2 whole items, though five were asked for. Six bytes are copied and
  // the zeroed buffer ends the string.
  EXPECT_EQ(stream->Read(buffer, 3, 5), 2u);  // two whole items of three bytes
  EXPECT_STREQ(buffer, "abcdef");
  // Two back from the end of seven is 5; one step on from there is 6, which leaves just "g" to
  // read.
  EXPECT_EQ(stream->Seek(-2, SEEK_END), 0);
  EXPECT_EQ(stream->Tell(), 5);
  EXPECT_EQ(stream->Seek(1, SEEK_CUR), 0);
  EXPECT_EQ(ReadAll(stream, 8), "g");
  // Targets beyond the end or before the start are refused with a nonzero result, and the position
  // stays where the last read left it, at 7.
  EXPECT_NE(stream->Seek(8, SEEK_SET), 0);
  EXPECT_NE(stream->Seek(-1, SEEK_SET), 0);
  EXPECT_EQ(stream->Tell(), 7);
  EXPECT_EQ(stream->Read(buffer, 0, 4), 0u);
}

TEST(StreamReader, FileStream) {
  // mkstemp writes the real name over the X's, so the path must be a writable array. It also
  // creates and opens the file.
  char path[] = "/tmp/kqb_stream_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "file bytes", 10), 10);
  close(fd);
  CefRefPtr<CefStreamReader> stream = CefStreamReader::CreateForFile(path);
  ASSERT_TRUE(stream);
  EXPECT_EQ(ReadAll(stream, 3), "file bytes");
  // A file may make the reader wait for the disk, while the data stream above reports that it
  // never blocks.
  EXPECT_TRUE(stream->MayBlock());
  unlink(path);
  EXPECT_FALSE(CefStreamReader::CreateForFile("/nonexistent/kqb/file"));
}

// A source of three 'z' bytes, given out one per call. It stands in for a slow stream in both the
// stream reader and the resource handler tests.
class CountingHandler : public CefReadHandler {
 public:
  size_t Read(void* ptr, size_t size, size_t n) override {
    ++reads;
    // Serves items of one byte only; for any other item size it gives nothing and keeps what is
    // left.
    if (left == 0 || size != 1 || n == 0)
      return 0;
    static_cast<char*>(ptr)[0] = 'z';
    --left;
    return 1;  // one byte at a time, as a slow source would
  }
  // 7 and the 42 below are values a working stream would not give here, so a test that sees them
  // knows the answer came from this handler.
  int Seek(int64, int) override { return 7; }
  int64 Tell() override { return 42; }
  int Eof() override { return left == 0; }
  bool MayBlock() override { return true; }
  int reads = 0;
  int left = 3;
  IMPLEMENT_REFCOUNTING(CountingHandler);
};

TEST(StreamReader, HandlerStreamForwards) {
  CefRefPtr<CountingHandler> handler = new CountingHandler();
  CefRefPtr<CefStreamReader> stream = CefStreamReader::CreateForHandler(handler.get());
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->Seek(0, SEEK_SET), 7);
  EXPECT_EQ(stream->Tell(), 42);
  EXPECT_TRUE(stream->MayBlock());
  EXPECT_EQ(ReadAll(stream, 8), "zzz");
  EXPECT_EQ(stream->Eof(), 1);
  EXPECT_FALSE(CefStreamReader::CreateForHandler(nullptr));
}

// Counts its calls, so a test can tell whether a handler went on at once or left the caller
// waiting.
class NoteCallback : public CefCallback {
 public:
  void Continue() override { ++continued; }
  void Cancel() override { ++cancelled; }
  int continued = 0;
  int cancelled = 0;
  IMPLEMENT_REFCOUNTING(NoteCallback);
};

TEST(StreamResourceHandler, ServesStatusMimeAndBody) {
  CefRefPtr<CountingHandler> source = new CountingHandler();
  CefResponse::HeaderMap headers;
  headers.insert(std::make_pair(CefString("X-Test"), CefString("1")));
  CefRefPtr<CefResourceHandler> handler = new CefStreamResourceHandler(
      404, "Not Found", "text/html", headers,
      CefStreamReader::CreateForHandler(source.get()));

  CefRefPtr<NoteCallback> callback = new NoteCallback();
  EXPECT_TRUE(handler->ProcessRequest(CefRequest::Create(), callback.get()));
  // The stream is there from the start, so Continue has already been called when ProcessRequest
  // returns.
  EXPECT_EQ(callback->continued, 1);

  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64 length = 0;
  CefString redirect;
  handler->GetResponseHeaders(response, length, redirect);
  EXPECT_EQ(response->GetStatus(), 404);
  EXPECT_EQ(response->GetStatusText().ToString(), "Not Found");
  EXPECT_EQ(response->GetMimeType().ToString(), "text/html");
  EXPECT_EQ(response->GetHeader("X-Test").ToString(), "1");
  // The length of a stream is not known ahead, so -1 replaces the 0 set above and the body ends
  // when ReadResponse says so.
  EXPECT_EQ(length, -1);
  EXPECT_TRUE(redirect.empty());

  char buffer[16] = {};
  int read = 0;
  // The handler keeps reading a trickling stream until the buffer is full.
  EXPECT_TRUE(handler->ReadResponse(buffer, 2, read, callback.get()));
  // The source gives one byte per Read, so a count of 2 takes two reads within one call.
  EXPECT_EQ(read, 2);
  EXPECT_TRUE(handler->ReadResponse(buffer + 2, 10, read, callback.get()));
  // Ten bytes were wanted and one was left. A short count still returns true; the end is told by
  // the next call, with false and a count of 0.
  EXPECT_EQ(read, 1);
  EXPECT_STREQ(buffer, "zzz");
  EXPECT_FALSE(handler->ReadResponse(buffer, 10, read, callback.get()));
  EXPECT_EQ(read, 0);
}

TEST(StreamResourceHandler, ShortFormIsOk) {
  char body[] = "x";
  CefRefPtr<CefResourceHandler> handler = new CefStreamResourceHandler(
      "text/plain", CefStreamReader::CreateForData(body, 1));
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64 length = 0;
  CefString redirect;
  handler->GetResponseHeaders(response, length, redirect);
  // The form without status arguments fills in 200 and "OK".
  EXPECT_EQ(response->GetStatus(), 200);
  EXPECT_EQ(response->GetStatusText().ToString(), "OK");
}

// The registry test compares factory pointers, so Create has nothing to offer.
class NullFactory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                       const CefString&, CefRefPtr<CefRequest>) override {
    return nullptr;
  }
  IMPLEMENT_REFCOUNTING(NullFactory);
};

TEST(SchemeRegistry, MatchesSchemeAndHost) {
  CefRefPtr<CefSchemeHandlerFactory> local = new NullFactory();
  CefRefPtr<CefSchemeHandlerFactory> any = new NullFactory();
  CefRefPtr<CefSchemeHandlerFactory> custom = new NullFactory();
  EXPECT_TRUE(CefRegisterSchemeHandlerFactory("HTTP", "Local.Test", local));
  EXPECT_TRUE(CefRegisterSchemeHandlerFactory("kqb", "ignored-host", custom));
  EXPECT_FALSE(CefRegisterSchemeHandlerFactory("", "x", any));

  using kqengine::FindSchemeHandlerFactory;
  EXPECT_EQ(FindSchemeHandlerFactory("http://local.test/a").get(), local.get());
  // The port is left out of the match, so :81 finds the same entry.
  EXPECT_EQ(FindSchemeHandlerFactory("HTTP://LOCAL.TEST:81/").get(), local.get());
  EXPECT_FALSE(FindSchemeHandlerFactory("https://local.test/"));
  EXPECT_FALSE(FindSchemeHandlerFactory("http://other.test/"));
  // A registered host stands for itself alone and not for its subdomains.
  EXPECT_FALSE(FindSchemeHandlerFactory("http://sub.local.test/"));
  EXPECT_EQ(FindSchemeHandlerFactory("kqb://whatever/x").get(), custom.get());

  // An empty host registers a fallback for the whole scheme. The entry for the exact host still
  // goes first, whichever was registered earlier.
  EXPECT_TRUE(CefRegisterSchemeHandlerFactory("http", "", any));
  EXPECT_EQ(FindSchemeHandlerFactory("http://other.test/").get(), any.get());
  EXPECT_EQ(FindSchemeHandlerFactory("http://local.test/").get(), local.get());

  // A null factory removes the entry for this host, after which the lookup falls back to the one
  // for the whole scheme.
  EXPECT_TRUE(CefRegisterSchemeHandlerFactory("http", "local.test", nullptr));
  EXPECT_EQ(FindSchemeHandlerFactory("http://local.test/").get(), any.get());
  // The registry is shared by the process, so clearing it also keeps these factories out of later
  // tests.
  EXPECT_TRUE(CefClearSchemeHandlerFactories());
  EXPECT_FALSE(FindSchemeHandlerFactory("http://other.test/"));
  EXPECT_FALSE(FindSchemeHandlerFactory("kqb://whatever/x"));
}

}  // namespace
