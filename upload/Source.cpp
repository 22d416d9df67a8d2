#include "upload/Source.h"

#include "platform/platform.h"

namespace upload {

bool FileSource(const std::string& unload, Source& source, std::string& reason) {
  auto file = std::make_shared<platform::InputFile>();
  if (!file->Open(unload)) {
    reason = "the unload cannot be read";
    return false;
  }
  const std::size_t cut = unload.find_last_of("\\/");
  source.name = cut == std::string::npos ? unload : unload.substr(cut + 1);
  source.length = file->Size();
  platform::InputFile* f = file.get();
  source.read = [f](std::uint64_t offset, void* buffer, std::size_t count) {
    return f->ReadAt(offset, buffer, count);
  };
  source.state = file;
  return true;
}

}  // namespace upload
