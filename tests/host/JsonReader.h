// An independent JSON reader for tests: Python's json module parses a text and writes
// it back in one canonical spelling (ASCII only, keys sorted, no spaces). A writer
// fault in escaping, nesting or key order therefore shows as a parse error or as a
// canonical form that differs from the expected one.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace jsonreader {

struct Result {
  bool ok = false;
  std::string canonical;  // when ok
  std::string error;      // when not ok
};

// Also rejects: invalid UTF-8, NaN/Infinity, duplicate keys, and object members that
// are not in ascending key order.
inline Result Canonical(const std::string& json) {
  Result r;
  char path[] = "/tmp/kq_json_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    r.error = "mkstemp failed";
    return r;
  }
  close(fd);
  {
    std::ofstream f(path, std::ios::binary);
    f << json;
  }
  static const char kScript[] =
      "import json,sys\n"
      "def pairs(p):\n"
      "  keys=[k for k,_ in p]\n"
      "  if keys!=sorted(keys): raise ValueError('keys out of order: %r' % keys)\n"
      "  if len(set(keys))!=len(keys): raise ValueError('duplicate key')\n"
      "  return dict(p)\n"
      "def bad(c): raise ValueError('constant '+c)\n"
      "try:\n"
      "  v=json.loads(open(sys.argv[1],'rb').read().decode('utf-8'),object_pairs_hook=pairs,parse_constant=bad)\n"
      "except Exception as e:\n"
      "  sys.stdout.write('ERROR '+str(e)); sys.exit(1)\n"
      "sys.stdout.write(json.dumps(v,sort_keys=True,ensure_ascii=True,separators=(',',':')))\n";
  std::string script_path = std::string(path) + ".py";
  {
    std::ofstream f(script_path, std::ios::binary);
    f << kScript;
  }
  std::string cmd = "/usr/bin/python3 " + script_path + " " + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (p) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  unlink(path);
  unlink(script_path.c_str());
  if (r.ok) r.canonical = out;
  else r.error = p ? out : "could not run python3";
  return r;
}

}  // namespace jsonreader
