#ifndef CEF_INCLUDE_INTERNAL_CEF_TYPES_LINUX_H_
#define CEF_INCLUDE_INTERNAL_CEF_TYPES_LINUX_H_

#include "include/base/cef_build.h"
#include "include/internal/cef_string.h"

#ifdef __cplusplus
extern "C" {
#endif

// X11 handles, declared without the X11 headers.
union _XEvent;
struct _XDisplay;
#define cef_cursor_handle_t unsigned long
#define cef_event_handle_t union _XEvent*
#define cef_window_handle_t unsigned long
#define kNullCursorHandle 0
#define kNullEventHandle NULL
#define kNullWindowHandle 0

// Returns the X display the engine uses, or null.
CEF_EXPORT struct _XDisplay* cef_get_xdisplay(void);

typedef struct _cef_main_args_t {
  int argc;
  char** argv;
} cef_main_args_t;

typedef struct _cef_window_info_t {
  cef_string_t window_name;
  unsigned int x;
  unsigned int y;
  unsigned int width;
  unsigned int height;
  // Parent window; 0 for a top-level window.
  cef_window_handle_t parent_window;
  // Render off screen through the client's render handler.
  int windowless_rendering_enabled;
  // The window the engine created, filled in by the engine.
  cef_window_handle_t window;
} cef_window_info_t;

#ifdef __cplusplus
}
#endif

#endif  // CEF_INCLUDE_INTERNAL_CEF_TYPES_LINUX_H_
