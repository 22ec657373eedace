#ifndef CEF_INCLUDE_CEF_STREAM_H_
#define CEF_INCLUDE_CEF_STREAM_H_

#include "include/cef_base.h"

// The source behind a custom stream reader.
class CefReadHandler : public virtual CefBaseRefCounted {
 public:
  // Reads up to |n| items of |size| bytes; returns the number of items read.
  virtual size_t Read(void* ptr, size_t size, size_t n) = 0;
  // |whence| is SEEK_CUR, SEEK_END or SEEK_SET; returns 0 on success.
  virtual int Seek(int64 offset, int whence) = 0;
  virtual int64 Tell() = 0;
  // Non-zero at the end of the data.
  virtual int Eof() = 0;
  // True when reads may block (they then run off the IO thread).
  virtual bool MayBlock() = 0;
};

// Reads data from a file, a block of memory or a read handler.
class CefStreamReader : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefStreamReader> CreateForFile(const CefString& fileName);
  // The reader keeps its own copy of the data.
  static CefRefPtr<CefStreamReader> CreateForData(void* data, size_t size);
  static CefRefPtr<CefStreamReader> CreateForHandler(CefRefPtr<CefReadHandler> handler);

  virtual size_t Read(void* ptr, size_t size, size_t n) = 0;
  virtual int Seek(int64 offset, int whence) = 0;
  virtual int64 Tell() = 0;
  virtual int Eof() = 0;
  virtual bool MayBlock() = 0;
};

// The sink behind a custom stream writer.
class CefWriteHandler : public virtual CefBaseRefCounted {
 public:
  virtual size_t Write(const void* ptr, size_t size, size_t n) = 0;
  virtual int Seek(int64 offset, int whence) = 0;
  virtual int64 Tell() = 0;
  virtual int Flush() = 0;
  virtual bool MayBlock() = 0;
};

// Writes data to a file or a write handler.
class CefStreamWriter : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefStreamWriter> CreateForFile(const CefString& fileName);
  static CefRefPtr<CefStreamWriter> CreateForHandler(CefRefPtr<CefWriteHandler> handler);

  virtual size_t Write(const void* ptr, size_t size, size_t n) = 0;
  virtual int Seek(int64 offset, int whence) = 0;
  virtual int64 Tell() = 0;
  virtual int Flush() = 0;
  virtual bool MayBlock() = 0;
};

#endif  // CEF_INCLUDE_CEF_STREAM_H_
