#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Volume {
  int16_t vRefNum;
  std::string name;
  std::string directory;  // absolute, no trailing slash ("" for the root)
};

std::mutex gLock;
std::vector<Volume> gVolumes;
int16_t gStartup = 0;
bool gDefaultOnly = false;  // the only volume is the one mounted by default
int16_t gNextVRefNum = -100;
// Ids of directories and files per volume: relative host path <-> id.
std::map<std::pair<int16_t, std::string>, uint32_t> gIdsByPath;
std::map<std::pair<int16_t, uint32_t>, std::string> gPathsById;
uint32_t gNextId = 16;
std::map<std::string, FInfo> gFinderInfoFallback;

constexpr const char* kFinderInfoAttribute = "user.quor.finfo";

std::string HostName(const std::string& hfsName) {
  std::string s = hfsName;
  for (char& c : s)
    if (c == '/') c = ':';
  return s;
}

std::string HfsName(const std::string& hostName) {
  std::string s = hostName;
  for (char& c : s)
    if (c == ':') c = '/';
  return s;
}

void Files_UnmountAllLocked() {
  gVolumes.clear();
  gStartup = 0;
  gDefaultOnly = false;
  gIdsByPath.clear();
  gPathsById.clear();
}

void MountDefaultLocked() {
  if (!gVolumes.empty()) return;
  gDefaultOnly = true;
  const char* home = std::getenv("HOME");
  std::string dir = home && *home ? home : "";
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  gVolumes.push_back({gNextVRefNum--, "Startup Disk", dir});
  gStartup = gVolumes.back().vRefNum;
}

Volume* VolumeLocked(int16_t vRefNum) {
  MountDefaultLocked();
  if (vRefNum == kOnSystemDisk || vRefNum == 0) vRefNum = gStartup;
  for (Volume& v : gVolumes)
    if (v.vRefNum == vRefNum) return &v;
  return nullptr;
}

uint32_t IdLocked(int16_t vRefNum, const std::string& relative) {
  if (relative.empty()) return fsRtDirID;
  auto key = std::make_pair(vRefNum, relative);
  auto it = gIdsByPath.find(key);
  if (it != gIdsByPath.end()) return it->second;
  const uint32_t id = gNextId++;
  gIdsByPath.emplace(key, id);
  gPathsById.emplace(std::make_pair(vRefNum, id), relative);
  return id;
}

bool RelativeLocked(int16_t vRefNum, uint32_t id, std::string* relative) {
  if (id == fsRtDirID || id == 0) {
    relative->clear();
    return true;
  }
  auto it = gPathsById.find(std::make_pair(vRefNum, id));
  if (it == gPathsById.end()) return false;
  *relative = it->second;
  return true;
}

std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "/" + b;
}

std::string Absolute(const Volume& v, const std::string& relative) {
  return relative.empty() ? (v.directory.empty() ? "/" : v.directory) : v.directory + "/" + relative;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The host path of a spec's file, or an error.
OSErr SpecPath(const FSSpec* spec, std::string* path, Volume** volume, std::string* relative) {
  if (!spec) return paramErr;
  Volume* v = VolumeLocked(spec->vRefNum);
  if (!v) return nsvErr;
  std::string dir;
  if (!RelativeLocked(v->vRefNum, uint32_t(spec->parID), &dir)) return dirNFErr;
  const std::string name = HostName(std::string(reinterpret_cast<const char*>(spec->name + 1), spec->name[0]));
  if (name.empty()) return bdNamErr;
  *relative = Join(dir, name);
  *path = Absolute(*v, *relative);
  *volume = v;
  return noErr;
}

}  // namespace

OSErr Files_MountVolume(const char* name, const char* directory, bool startup, int16_t* vRefNum) {
  if (!name || !*name || std::strchr(name, ':')) return bdNamErr;
  char resolved[PATH_MAX];
  if (!directory || !realpath(directory, resolved) || !IsDirectory(resolved)) return nsvErr;
  std::lock_guard<std::mutex> lock(gLock);
  // The first mount replaces the default startup volume.
  if (gDefaultOnly) Files_UnmountAllLocked();
  for (const Volume& v : gVolumes)
    if (v.name == name) return bdNamErr;
  std::string dir = resolved;
  if (dir == "/") dir.clear();
  gVolumes.push_back({gNextVRefNum--, name, dir});
  if (startup || gStartup == 0) gStartup = gVolumes.back().vRefNum;
  if (vRefNum) *vRefNum = gVolumes.back().vRefNum;
  return noErr;
}

void Files_UnmountAll() {
  std::lock_guard<std::mutex> lock(gLock);
  Files_UnmountAllLocked();
}

OSErr FindFolder(int16_t vRefNum, OSType folderType, Boolean createFolder, int16_t* foundVRefNum,
                 int32_t* foundDirID) {
  if (!foundVRefNum || !foundDirID) return paramErr;
  if (folderType != kPreferencesFolderType) return fnfErr;
  std::lock_guard<std::mutex> lock(gLock);
  Volume* v = VolumeLocked(vRefNum);
  if (!v) return nsvErr;
  std::string relative;
  for (const char* part : {"Library", "Preferences"}) {
    relative = Join(relative, part);
    const std::string path = Absolute(*v, relative);
    if (IsDirectory(path)) continue;
    if (Exists(path)) return dirNFErr;
    if (!createFolder) return fnfErr;
    if (mkdir(path.c_str(), 0755) != 0 && !IsDirectory(path)) return errno == ENOENT ? dirNFErr : ioErr;
  }
  *foundVRefNum = v->vRefNum;
  *foundDirID = int32_t(IdLocked(v->vRefNum, relative));
  return noErr;
}

OSErr FSMakeFSSpec(int16_t vRefNum, int32_t dirID, ConstStringPtr fileName, FSSpec* spec) {
  if (!spec) return paramErr;
  const std::string name = fileName ? std::string(reinterpret_cast<const char*>(fileName + 1), fileName[0]) : "";
  if (name.size() > 63 || name.find(':') != std::string::npos) return bdNamErr;
  std::lock_guard<std::mutex> lock(gLock);
  Volume* v = VolumeLocked(vRefNum);
  if (!v) return nsvErr;
  std::string dir;
  if (!RelativeLocked(v->vRefNum, uint32_t(dirID), &dir)) return dirNFErr;
  if (!IsDirectory(Absolute(*v, dir))) return dirNFErr;
  std::string leaf = name;
  std::string relative = Join(dir, HostName(name));
  spec->vRefNum = v->vRefNum;
  if (name.empty()) {
    // The directory itself: named in its parent, the root by the volume.
    const size_t slash = dir.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : dir.substr(0, slash);
    leaf = dir.empty() ? v->name : HfsName(dir.substr(slash == std::string::npos ? 0 : slash + 1));
    spec->parID = dir.empty() ? fsRtParID : int32_t(IdLocked(v->vRefNum, parent));
    relative = dir;
  } else {
    spec->parID = int32_t(IdLocked(v->vRefNum, dir));
  }
  if (leaf.size() > 63) leaf.resize(63);
  spec->name[0] = uint8_t(leaf.size());
  std::memcpy(spec->name + 1, leaf.data(), leaf.size());
  return Exists(Absolute(*v, relative)) ? noErr : fnfErr;
}

OSErr FSpCreate(const FSSpec* spec, OSType creator, OSType fileType, ScriptCode) {
  std::lock_guard<std::mutex> lock(gLock);
  std::string path, relative;
  Volume* v;
  if (OSErr e = SpecPath(spec, &path, &v, &relative)) return e;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return errno == EEXIST ? dupFNErr : (errno == ENOENT || errno == ENOTDIR) ? dirNFErr : ioErr;
  close(fd);
  const uint8_t info[8] = {uint8_t(fileType >> 24), uint8_t(fileType >> 16), uint8_t(fileType >> 8), uint8_t(fileType),
                           uint8_t(creator >> 24),  uint8_t(creator >> 16),  uint8_t(creator >> 8),  uint8_t(creator)};
  if (setxattr(path.c_str(), kFinderInfoAttribute, info, sizeof info, 0) != 0)
    gFinderInfoFallback[path] = FInfo{fileType, creator, 0};
  return noErr;
}

OSErr FSpGetFInfo(const FSSpec* spec, FInfo* info) {
  if (!info) return paramErr;
  std::lock_guard<std::mutex> lock(gLock);
  std::string path, relative;
  Volume* v;
  if (OSErr e = SpecPath(spec, &path, &v, &relative)) return e;
  if (!Exists(path)) return fnfErr;
  *info = FInfo{0, 0, 0};
  uint8_t b[8];
  if (getxattr(path.c_str(), kFinderInfoAttribute, b, sizeof b) == sizeof b) {
    info->fdType = (OSType(b[0]) << 24) | (OSType(b[1]) << 16) | (OSType(b[2]) << 8) | b[3];
    info->fdCreator = (OSType(b[4]) << 24) | (OSType(b[5]) << 16) | (OSType(b[6]) << 8) | b[7];
  } else if (auto it = gFinderInfoFallback.find(path); it != gFinderInfoFallback.end()) {
    *info = it->second;
  }
  return noErr;
}

OSErr FSpMakeFSRef(const FSSpec* source, FSRef* newRef) {
  if (!newRef) return paramErr;
  std::lock_guard<std::mutex> lock(gLock);
  std::string path, relative;
  Volume* v;
  if (OSErr e = SpecPath(source, &path, &v, &relative)) return e;
  if (!Exists(path)) return fnfErr;
  newRef->vRefNum = v->vRefNum;
  newRef->node = IdLocked(v->vRefNum, relative);
  return noErr;
}

OSStatus FSRefMakePath(const FSRef* ref, uint8_t* path, uint32_t maxPathSize) {
  if (!ref || !path) return paramErr;
  std::string full;
  {
    std::lock_guard<std::mutex> lock(gLock);
    Volume* v = VolumeLocked(ref->vRefNum);
    std::string relative;
    if (!v || !RelativeLocked(v->vRefNum, ref->node, &relative)) return fnfErr;
    full = Absolute(*v, relative);
  }
  if (full.size() + 1 > maxPathSize) return pathTooLongErr;
  std::memcpy(path, full.c_str(), full.size() + 1);
  return noErr;
}

OSErr HFSPathToPOSIX(const char* hfsPath, char* posixPath, size_t posixSize) {
  if (!hfsPath || !posixPath) return paramErr;
  std::string result;
  if (hfsPath[0] == '/') {
    result = hfsPath;
  } else {
    std::vector<std::string> names;
    for (const char* p = hfsPath;; ++p) {
      const char* colon = std::strchr(p, ':');
      names.emplace_back(p, colon ? size_t(colon - p) : std::strlen(p));
      if (!colon) break;
      p = colon;
    }
    // "Volume:..." is full, ":..." and a bare name partial.
    const bool full = names.size() > 1 && !names[0].empty();
    size_t first = 1;
    if (full) {
      std::lock_guard<std::mutex> lock(gLock);
      MountDefaultLocked();
      const Volume* volume = nullptr;
      for (const Volume& v : gVolumes)
        if (v.name == names[0]) volume = &v;
      if (!volume) return nsvErr;
      result = volume->directory;
    } else if (names.size() == 1) {
      first = 0;
    }
    // A trailing colon only marks a directory.
    const size_t last = names.size() > first && names.back().empty() ? names.size() - 1 : names.size();
    for (size_t i = first; i < last; ++i) {
      const std::string part = names[i].empty() ? ".." : HostName(names[i]);
      result = full || !result.empty() ? result + "/" + part : part;
    }
    if (full && result.empty()) result = "/";
  }
  if (result.size() + 1 > posixSize) return pathTooLongErr;
  std::memcpy(posixPath, result.c_str(), result.size() + 1);
  return noErr;
}
