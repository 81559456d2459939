// Put before the C library (LD_PRELOAD), this fails the first sync of a folder after each rename,
// as a disk that can no longer be written would: the renamed file is in place, but its name may
// not be durable. Every other call goes through.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>

namespace {

bool is_renamed = false;

template <class Function>
Function* next_definition(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int rename(const char* from, const char* to) {
  static auto* const system_rename = next_definition<int(const char*, const char*)>("rename");
  const int result = system_rename(from, to);
  is_renamed = is_renamed || result == 0;
  return result;
}

extern "C" __attribute__((visibility("default"))) int fsync(int descriptor) {
  static auto* const system_fsync = next_definition<int(int)>("fsync");
  struct stat status {};
  if (is_renamed && ::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
    is_renamed = false;
    errno = EIO;
    return -1;
  }
  return system_fsync(descriptor);
}
