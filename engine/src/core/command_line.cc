/*
 * Parses, edits and prints command lines, and holds the process's global one. Input from argv or a
 * string is sorted by AddArgLocked into switches and plain arguments, and GetArgv puts the parts
 * back together in a fixed order. Each object guards its lists with its own mutex, which the
 * methods ending in Locked expect to be held already. Edits to a read-only object are silently
 * ignored.
 */
#include "src/core/command_line.h"

#include <sstream>

namespace kqengine {
namespace {

// "--name" gives 2 and "-n" gives 1. A lone "-" gives 0, so it counts as a plain argument.
size_t SwitchPrefixLength(const std::string& text) {
  if (text.compare(0, 2, "--") == 0)
    return 2;
  if (text.size() > 1 && text[0] == '-')
    return 1;
  return 0;
}

// Splits on whitespace only. Quotes have no meaning here: "b c" in quotes still becomes two words.
std::vector<std::string> SplitWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

std::mutex g_global_mutex;
// Callers hold g_global_mutex. Until SetGlobal is called this is an empty read-only command line,
// not null.
CefRefPtr<CefCommandLine>& GlobalCommandLine() {
  static CefRefPtr<CefCommandLine>* global = new CefRefPtr<CefCommandLine>(new CommandLineImpl(true));
  return *global;
}

}  // namespace

CommandLineImpl::CommandLineImpl(bool read_only) : read_only_(read_only) {
  // The list always holds at least the program, even if empty, because GetProgram and SetProgram
  // call back() on it.
  program_and_wrappers_.push_back(std::string());
}

// Works through the public GetArgv, so any implementation of the interface can be copied. The
// first element becomes the program and the rest is parsed again; a null |other| gives an empty
// command line.
CefRefPtr<CommandLineImpl> CommandLineImpl::ReadOnlyCopy(CefRefPtr<CefCommandLine> other) {
  CefRefPtr<CommandLineImpl> copy = new CommandLineImpl(true);
  if (!other)
    return copy;
  std::vector<CefString> argv;
  other->GetArgv(argv);
  std::lock_guard<std::mutex> lock(copy->mutex_);
  copy->program_and_wrappers_.assign(1, argv.empty() ? std::string() : argv[0].ToString());
  bool parse_switches = true;
  for (size_t i = 1; i < argv.size(); ++i)
    copy->AddArgLocked(argv[i].ToString(), parse_switches);
  return copy;
}

void CommandLineImpl::SetGlobal(CefRefPtr<CefCommandLine> command_line) {
  CefRefPtr<CefCommandLine> copy = ReadOnlyCopy(command_line).get();
  std::lock_guard<std::mutex> lock(g_global_mutex);
  GlobalCommandLine() = copy;
}

// The copy is writable even when this object is read-only, and takes the lists as they are,
// without parsing again.
CefRefPtr<CefCommandLine> CommandLineImpl::Copy() {
  CefRefPtr<CommandLineImpl> copy = new CommandLineImpl(false);
  std::lock_guard<std::mutex> lock(mutex_);
  copy->program_and_wrappers_ = program_and_wrappers_;
  copy->switches_ = switches_;
  copy->arguments_ = arguments_;
  return copy.get();
}

// The first "--" is dropped and ends switch parsing for the rest of the caller's loop, through
// |parse_switches|. So "app --a -- --b" yields the switch "a" and the argument "--b".
void CommandLineImpl::AddArgLocked(const std::string& arg, bool& parse_switches) {
  if (parse_switches && arg == "--") {
    parse_switches = false;
    return;
  }
  if (parse_switches && SwitchPrefixLength(arg) > 0) {
    AppendSwitchLocked(arg, nullptr);
    return;
  }
  arguments_.push_back(arg);
}

void CommandLineImpl::InitFromArgv(int argc, const char* const* argv) {
  if (read_only_)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  program_and_wrappers_.assign(1, std::string());
  switches_.clear();
  arguments_.clear();
  // The old content is already cleared here, so empty input leaves an empty command line rather
  // than the previous one.
  if (argc <= 0 || !argv)
    return;
  program_and_wrappers_[0] = argv[0] ? argv[0] : "";
  bool parse_switches = true;
  for (int i = 1; i < argc; ++i) {
    if (argv[i])
      AddArgLocked(argv[i], parse_switches);
  }
}

void CommandLineImpl::InitFromString(const CefString& command_line) {
  if (read_only_)
    return;
  std::vector<std::string> words = SplitWords(command_line.ToString());
  // These pointers lead into |words|, which must stay unchanged until InitFromArgv has copied
  // them. That call takes the mutex itself, so it must not be held here.
  std::vector<const char*> argv;
  for (const auto& w : words)
    argv.push_back(w.c_str());
  InitFromArgv(static_cast<int>(argv.size()), argv.data());
}

void CommandLineImpl::Reset() {
  if (read_only_)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  program_and_wrappers_.assign(1, std::string());
  switches_.clear();
  arguments_.clear();
}

// The order is by kind, not by insertion: "app x --a" comes back as "app --a x".
void CommandLineImpl::GetArgv(std::vector<CefString>& argv) {
  std::lock_guard<std::mutex> lock(mutex_);
  argv.clear();
  for (const auto& p : program_and_wrappers_)
    argv.push_back(p);
  for (const auto& s : switches_)
    argv.push_back(s.text);
  for (const auto& a : arguments_)
    argv.push_back(a);
}

CefString CommandLineImpl::GetCommandLineString() {
  std::vector<CefString> argv;
  GetArgv(argv);
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i)
      out += ' ';
    out += argv[i].ToString();
  }
  return out;
}

CefString CommandLineImpl::GetProgram() {
  std::lock_guard<std::mutex> lock(mutex_);
  return program_and_wrappers_.back();
}

void CommandLineImpl::SetProgram(const CefString& program) {
  if (read_only_)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  program_and_wrappers_.back() = program.ToString();
}

bool CommandLineImpl::HasSwitches() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !switches_.empty();
}

bool CommandLineImpl::HasSwitch(const CefString& name) {
  std::string key = name.ToString();
  // The name may be given with or without its prefix: "--a", "-a" and "a" all look for "a".
  key = key.substr(SwitchPrefixLength(key));
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& s : switches_) {
    if (s.name == key)
      return true;
  }
  return false;
}

CefString CommandLineImpl::GetSwitchValue(const CefString& name) {
  std::string key = name.ToString();
  key = key.substr(SwitchPrefixLength(key));
  std::lock_guard<std::mutex> lock(mutex_);
  // The last occurrence wins.
  for (auto it = switches_.rbegin(); it != switches_.rend(); ++it) {
    if (it->name == key)
      return it->value;
  }
  // An absent switch and one without a value both give an empty string; HasSwitch tells them
  // apart.
  return CefString();
}

void CommandLineImpl::GetSwitches(SwitchMap& switches) {
  std::lock_guard<std::mutex> lock(mutex_);
  switches.clear();
  for (const auto& s : switches_)
    switches[s.name] = s.value;
}

// With a null |value| the text is split at its first "=": "a=b=c" is stored with the name "a", the
// value "b=c" and the text "--a=b=c". With a |value| given, the name is taken whole. An existing
// "-" prefix is kept in the text.
void CommandLineImpl::AppendSwitchLocked(const std::string& text_in, const std::string* value) {
  std::string text = text_in;
  size_t prefix = SwitchPrefixLength(text);
  if (prefix == 0)
    text = "--" + text;
  prefix = SwitchPrefixLength(text);
  Switch s;
  s.has_value = false;
  if (value) {
    s.name = text.substr(prefix);
    s.value = *value;
    s.has_value = true;
    s.text = text + "=" + *value;
  } else {
    size_t eq = text.find('=', prefix);
    if (eq == std::string::npos) {
      s.name = text.substr(prefix);
    } else {
      s.name = text.substr(prefix, eq - prefix);
      s.value = text.substr(eq + 1);
      s.has_value = true;
    }
    s.text = text;
  }
  switches_.push_back(s);
}

void CommandLineImpl::AppendSwitch(const CefString& name) {
  if (read_only_)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  AppendSwitchLocked(name.ToString(), nullptr);
}

void CommandLineImpl::AppendSwitchWithValue(const CefString& name, const CefString& value) {
  if (read_only_)
    return;
  std::string v = value.ToString();
  std::lock_guard<std::mutex> lock(mutex_);
  AppendSwitchLocked(name.ToString(), &v);
}

bool CommandLineImpl::HasArguments() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !arguments_.empty();
}

void CommandLineImpl::GetArguments(ArgumentList& arguments) {
  std::lock_guard<std::mutex> lock(mutex_);
  arguments.clear();
  for (const auto& a : arguments_)
    arguments.push_back(a);
}

void CommandLineImpl::AppendArgument(const CefString& argument) {
  if (read_only_)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  arguments_.push_back(argument.ToString());
}

void CommandLineImpl::PrependWrapper(const CefString& wrapper) {
  if (read_only_)
    return;
  std::vector<std::string> words = SplitWords(wrapper.ToString());
  std::lock_guard<std::mutex> lock(mutex_);
  // The program stays last: the wrapper "wrap -q" before "app" gives "wrap -q app".
  program_and_wrappers_.insert(program_and_wrappers_.begin(), words.begin(), words.end());
}

std::vector<std::string> CommandLineImpl::SwitchTexts() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& s : switches_)
    out.push_back(s.text);
  return out;
}

}  // namespace kqengine

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() {
  return new kqengine::CommandLineImpl(false);
}

// Hands out a shared reference. SetGlobal replaces the object instead of changing it, so a caller
// keeps the one it got.
CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
  std::lock_guard<std::mutex> lock(kqengine::g_global_mutex);
  return kqengine::GlobalCommandLine();
}
