/*
 * Describes a drag's payload, as handed to CefDragHandler::OnDragEnter, through separate queries
 * for links, fragments and files; it declares no setters.
 */
#ifndef CEF_INCLUDE_CEF_DRAG_DATA_H_
#define CEF_INCLUDE_CEF_DRAG_DATA_H_

#include <vector>

#include "include/cef_base.h"

// What is being dragged.
class CefDragData : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefDragData> Clone() = 0;
  virtual bool IsReadOnly() = 0;
  virtual bool IsLink() = 0;
  virtual bool IsFragment() = 0;
  virtual bool IsFile() = 0;
  virtual CefString GetLinkURL() = 0;
  virtual CefString GetLinkTitle() = 0;
  virtual CefString GetLinkMetadata() = 0;
  virtual CefString GetFragmentText() = 0;
  virtual CefString GetFragmentHtml() = 0;
  virtual CefString GetFragmentBaseURL() = 0;
  virtual CefString GetFileName() = 0;
  // The caller owns |names|, passed by reference to receive several names, whereas GetFileName
  // returns one string.
  virtual bool GetFileNames(std::vector<CefString>& names) = 0;
};

#endif  // CEF_INCLUDE_CEF_DRAG_DATA_H_
