#ifndef KQ_ENGINE_SRC_CORE_COMMAND_LINE_H_
#define KQ_ENGINE_SRC_CORE_COMMAND_LINE_H_

#include <mutex>
#include <string>
#include <vector>

#include "include/cef_command_line.h"

namespace kqengine {

// A command line in the engine's own layout: program, switches, then
// arguments. Switch names are kept without their "--" or "-" prefix.
class CommandLineImpl : public CefCommandLine {
 public:
  explicit CommandLineImpl(bool read_only = false);

  // Makes a read-only copy of |other|.
  static CefRefPtr<CommandLineImpl> ReadOnlyCopy(CefRefPtr<CefCommandLine> other);
  // Makes the process's global command line this one (read-only copy).
  static void SetGlobal(CefRefPtr<CefCommandLine> command_line);

  bool IsValid() override { return true; }
  bool IsReadOnly() override { return read_only_; }
  CefRefPtr<CefCommandLine> Copy() override;
  void InitFromArgv(int argc, const char* const* argv) override;
  void InitFromString(const CefString& command_line) override;
  void Reset() override;
  void GetArgv(std::vector<CefString>& argv) override;
  CefString GetCommandLineString() override;
  CefString GetProgram() override;
  void SetProgram(const CefString& program) override;
  bool HasSwitches() override;
  bool HasSwitch(const CefString& name) override;
  CefString GetSwitchValue(const CefString& name) override;
  void GetSwitches(SwitchMap& switches) override;
  void AppendSwitch(const CefString& name) override;
  void AppendSwitchWithValue(const CefString& name, const CefString& value) override;
  bool HasArguments() override;
  void GetArguments(ArgumentList& arguments) override;
  void AppendArgument(const CefString& argument) override;
  void PrependWrapper(const CefString& wrapper) override;

  // The switches as they appear on the command line ("--name" or
  // "--name=value"), in order.
  std::vector<std::string> SwitchTexts();

 private:
  struct Switch {
    std::string name;
    std::string value;
    bool has_value;
    std::string text;  // as it appears in argv
  };

  void AppendSwitchLocked(const std::string& text_in, const std::string* value);
  void AddArgLocked(const std::string& arg, bool& parse_switches);

  const bool read_only_;
  std::mutex mutex_;
  std::vector<std::string> program_and_wrappers_;  // wrappers, then program
  std::vector<Switch> switches_;
  std::vector<std::string> arguments_;

  IMPLEMENT_REFCOUNTING(CommandLineImpl);
};

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CORE_COMMAND_LINE_H_
