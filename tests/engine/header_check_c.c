/* The C parts of the API compile as C. */
#include "include/base/cef_basictypes.h"
#include "include/base/cef_build.h"
#include "include/internal/cef_export.h"
#include "include/internal/cef_logging_internal.h"
#include "include/internal/cef_string.h"
#include "include/internal/cef_string_types.h"
#include "include/internal/cef_time.h"
#include "include/internal/cef_types.h"
#include "include/internal/cef_types_linux.h"

/* Uses structs, an enumerator and string functions by their plain C names, so a construct that
   only C++ accepts in these headers breaks the build. */
int kq_c_header_check(void) {
  cef_string_t s = {0, 0, 0};
  cef_rect_t r = {0, 0, 1, 1};
  cef_cookie_t c;
  /* The return expression reads this field, and c has no initializer. */
  c.secure = 0;
  cef_string_utf8_to_utf16("a", 1, &s);
  cef_string_utf16_clear(&s);
  return r.width + c.secure + (int)CT_CUSTOM;
}
