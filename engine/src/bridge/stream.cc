// Stream readers and writers over bytes, files and client handlers.
#include "include/cef_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Owns a copy of the bytes, so the caller's buffer may go once the reader is made. offset_ never
// passes the end of the data, which keeps the subtraction in Read from wrapping.
class BytesReader : public CefStreamReader {
 public:
  BytesReader(const void* data, size_t size)
      : data_(static_cast<const char*>(data),
              static_cast<const char*>(data) + size) {}

  size_t Read(void* ptr, size_t size, size_t n) override {
    std::lock_guard<std::mutex> lock(lock_);
    if (size == 0 || !ptr)
      return 0;
    // Counts whole items only. With 10 bytes, a size of 4 and n of 5, it gives 2 items and moves
    // to 8; the next such read gives 0 and the last 2 bytes stay unread. Dividing also avoids an
    // overflow in size times n.
    const size_t items = std::min(n, (data_.size() - offset_) / size);
    if (items)
      memcpy(ptr, data_.data() + offset_, items * size);
    offset_ += items * size;
    return items;
  }

  int Seek(int64 offset, int whence) override {
    std::lock_guard<std::mutex> lock(lock_);
    int64 base = 0;
    switch (whence) {
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = static_cast<int64>(offset_); break;
      case SEEK_END: base = static_cast<int64>(data_.size()); break;
      default: return -1;
    }
    const int64 target = base + offset;
    // The position just past the last byte is allowed. A refused seek leaves the old position in
    // place.
    if (target < 0 || target > static_cast<int64>(data_.size()))
      return -1;
    offset_ = static_cast<size_t>(target);
    return 0;
  }

  int64 Tell() override {
    std::lock_guard<std::mutex> lock(lock_);
    return static_cast<int64>(offset_);
  }

  int Eof() override {
    std::lock_guard<std::mutex> lock(lock_);
    // Depends on position alone, so it is 1 as soon as the last byte is read; the file reader
    // reports the end only after a read has run into it.
    return offset_ >= data_.size() ? 1 : 0;
  }

  bool MayBlock() override { return false; }

 private:
  std::mutex lock_;
  const std::vector<char> data_;
  size_t offset_ = 0;

  IMPLEMENT_REFCOUNTING(BytesReader);
};

// Seek, Tell and MayBlock of the file streams; |Base| is the reader or writer.
template <class Base>
class FileStream : public Base {
 public:
  // Takes ownership of an open, non-null file, which the destructor closes.
  explicit FileStream(FILE* file) : file_(file) {}
  ~FileStream() override { fclose(file_); }

  int Seek(int64 offset, int whence) override {
    std::lock_guard<std::mutex> lock(lock_);
    // A successful fseeko also clears the end-of-file mark, so Eof gives 0 again after seeking
    // back.
    return fseeko(file_, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
  }
  int64 Tell() override {
    std::lock_guard<std::mutex> lock(lock_);
    return ftello(file_);
  }
  bool MayBlock() override { return true; }

 protected:
  std::mutex lock_;
  FILE* const file_;
};

class FileReader : public FileStream<CefStreamReader> {
 public:
  using FileStream::FileStream;

  size_t Read(void* ptr, size_t size, size_t n) override {
    std::lock_guard<std::mutex> lock(lock_);
    return fread(ptr, size, n, file_);
  }
  int Eof() override {
    std::lock_guard<std::mutex> lock(lock_);
    return feof(file_) ? 1 : 0;
  }

  IMPLEMENT_REFCOUNTING(FileReader);
};

// Seek, Tell and MayBlock forwarded to a client handler.
template <class Base, class Handler>
class HandlerStream : public Base {
 public:
  // No lock is taken in this layer: calls go to the handler on the caller's thread, and any
  // ordering between threads is the handler's concern.
  explicit HandlerStream(CefRefPtr<Handler> handler) : handler_(handler) {}

  int Seek(int64 offset, int whence) override {
    return handler_->Seek(offset, whence);
  }
  int64 Tell() override { return handler_->Tell(); }
  bool MayBlock() override { return handler_->MayBlock(); }

 protected:
  const CefRefPtr<Handler> handler_;
};

class HandlerReader : public HandlerStream<CefStreamReader, CefReadHandler> {
 public:
  using HandlerStream::HandlerStream;

  size_t Read(void* ptr, size_t size, size_t n) override {
    return handler_->Read(ptr, size, n);
  }
  int Eof() override { return handler_->Eof(); }

  IMPLEMENT_REFCOUNTING(HandlerReader);
};

class FileWriter : public FileStream<CefStreamWriter> {
 public:
  using FileStream::FileStream;

  size_t Write(const void* ptr, size_t size, size_t n) override {
    std::lock_guard<std::mutex> lock(lock_);
    // Returns the items taken into the stdio buffer, which may not be in the file yet. Flush
    // pushes them out, as does the fclose in the destructor.
    return fwrite(ptr, size, n, file_);
  }
  int Flush() override {
    std::lock_guard<std::mutex> lock(lock_);
    return fflush(file_);
  }

  IMPLEMENT_REFCOUNTING(FileWriter);
};

class HandlerWriter : public HandlerStream<CefStreamWriter, CefWriteHandler> {
 public:
  using HandlerStream::HandlerStream;

  size_t Write(const void* ptr, size_t size, size_t n) override {
    return handler_->Write(ptr, size, n);
  }
  int Flush() override { return handler_->Flush(); }

  IMPLEMENT_REFCOUNTING(HandlerWriter);
};

}  // namespace

CefRefPtr<CefStreamReader> CefStreamReader::CreateForFile(
    const CefString& fileName) {
  // Binary mode keeps bytes as they are; a file that cannot be opened gives null, so FileStream
  // never holds a null file.
  FILE* file = fopen(fileName.ToString().c_str(), "rb");
  if (!file)
    return nullptr;
  return new FileReader(file);
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForData(void* data,
                                                          size_t size) {
  // Null data with size 0 is accepted and makes an empty reader that is at its end from the start.
  if (!data && size)
    return nullptr;
  try {
    return new BytesReader(data, data ? size : 0);
  } catch (const std::bad_alloc&) {
    return nullptr;  // no room for the copy
  }
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForHandler(
    CefRefPtr<CefReadHandler> handler) {
  // Refused here because HandlerStream calls its handler without a null check.
  if (!handler)
    return nullptr;
  return new HandlerReader(handler);
}


CefRefPtr<CefStreamWriter> CefStreamWriter::CreateForFile(
    const CefString& fileName) {
  // Opening for writing creates the file or empties an existing one at once, before the first
  // Write.
  FILE* file = fopen(fileName.ToString().c_str(), "wb");
  if (!file)
    return nullptr;
  return new FileWriter(file);
}

CefRefPtr<CefStreamWriter> CefStreamWriter::CreateForHandler(
    CefRefPtr<CefWriteHandler> handler) {
  if (!handler)
    return nullptr;
  return new HandlerWriter(handler);
}
