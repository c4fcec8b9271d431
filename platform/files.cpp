// Sizes of files above 2 GiB on 32-bit hosts too.
#define _FILE_OFFSET_BITS 64

#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// A volume is a host directory shown under a volume name. Pointers to these entries point into
// gVolumes, so they hold only while gLock is held and no volume is added or removed.
struct Volume {
  int16_t vRefNum;
  std::string name;
  std::string directory;  // absolute, no trailing slash ("" for the root)
  std::string home;       // the user's folder on the volume, relative ("" but on the default volume)
  // A flag of this table, not of the host: the calls that create, delete or set Finder info test
  // it and return vLckdErr, while lookups and reads ignore it.
  bool locked;
};

// Guards all the tables and counters below. It is not recursive: helpers ending in Locked, and
// SpecPath, expect it held, and a public call that forwards to another must not hold it.
std::mutex gLock;
std::vector<Volume> gVolumes;
// 0 means that none is chosen yet; volume numbers start at -100 and count down, so 0 is free for
// this.
int16_t gStartup = 0;
bool gDefaultOnly = false;  // the only volume is the one mounted by default
// Unmounting does not reset this, so a number kept from before an unmount is not handed straight
// to the next volume.
int16_t gNextVRefNum = -100;
// The catalogue: ids of directories and files per volume, relative host
// path <-> id.
std::map<std::pair<int16_t, std::string>, uint32_t> gIdsByPath;
// The inverse of gIdsByPath: an entry goes into both maps together and both are cleared together.
// The root is in neither, as its id is fixed.
std::map<std::pair<int16_t, uint32_t>, std::string> gPathsById;
uint32_t gNextId = 16;
// Finder info for files whose host path could not take the extended attribute. It is keyed by
// absolute host path, lives only as long as the process and outlasts an unmount.
std::map<std::string, FInfo> gFinderInfoFallback;

constexpr const char* kFinderInfoAttribute = "user.quor.finfo";
constexpr const char* kTemporaryItems = "Temporary Items";

// HFS separates names with a colon and the host with a slash, so each may occur inside the other's
// names. "Take 1/2" becomes "Take 1:2", which stays one directory entry instead of stepping into a
// subdirectory. Pass single names, not paths.
std::string HostName(const std::string& hfsName) {
  std::string s = hfsName;
  for (char& c : s)
    if (c == '/') c = ':';
  return s;
}

// The reverse of HostName, also for one name at a time: the separators of a whole host path would
// be left in as slashes and read as part of a name.
std::string HfsName(const std::string& hostName) {
  std::string s = hostName;
  for (char& c : s)
    if (c == ':') c = '/';
  return s;
}

// Reads a Pascal string, whose first byte is the length. Null gives the empty name, which
// ResolveLocked takes as the directory itself.
std::string Text(ConstStringPtr s) { return s ? std::string(reinterpret_cast<const char*>(s + 1), s[0]) : ""; }

// A name the host can hold as one directory entry.
bool ValidName(const std::string& name) {
  // Tested on the HFS name, before HostName: a slash passes because it becomes a colon. "." and
  // ".." would lead to another directory, and a zero byte would cut the path short at c_str().
  return name != "." && name != ".." && name.find(':') == std::string::npos && name.find('\0') == std::string::npos;
}

// ENOENT gives dirNFErr because the callers check for a missing file themselves or are creating
// one, which leaves the directory as what is missing.
OSErr HostError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return dirNFErr;
    case EEXIST: return dupFNErr;
    case ENOTEMPTY: return fBsyErr;
    case EACCES:
    case EPERM: return afpAccessDenied;
    case EROFS: return wPrErr;
    default: return ioErr;
  }
}

// The canonical form of a path whose last name may not exist yet; "" when
// even its parent cannot be resolved.
std::string Canonical(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  char resolved[PATH_MAX];
  // An existing path is resolved whole. Otherwise only the parent is, and the last name is put
  // back as given: if /tmp links to /private/tmp, "/tmp/new" gives "/private/tmp/new".
  if (realpath(path.c_str(), resolved)) return resolved;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (!realpath(slash == 0 ? "/" : path.substr(0, slash).c_str(), resolved)) return "";
  const std::string base = resolved;
  // A root parent is dropped to "" so that the result is "/name" and not "//name".
  return (base == "/" ? "" : base) + "/" + path.substr(slash + 1);
}

// Forgets the ids with the volumes, so directory ids and FSRefs handed out earlier no longer
// resolve, apart from the root's. The counters and the Finder info fallback stay.
void Files_UnmountAllLocked() {
  gVolumes.clear();
  gStartup = 0;
  gDefaultOnly = false;
  gIdsByPath.clear();
  gPathsById.clear();
}

// Gives callers that mount nothing a volume covering the whole host file system. It runs on
// lookup, so the default also returns, under a new number, after everything is unmounted.
void MountDefaultLocked() {
  if (!gVolumes.empty()) return;
  gDefaultOnly = true;
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = Canonical(h);
    if (home.empty()) home = h;
  }
  while (!home.empty() && home.front() == '/') home.erase(0, 1);
  while (!home.empty() && home.back() == '/') home.pop_back();
  // The empty directory stands for the host root. The home is stored without its outer slashes,
  // "/home/user" as "home/user", because it is joined as a relative path.
  gVolumes.push_back({gNextVRefNum--, "Startup Disk", "", home, false});
  gStartup = gVolumes.back().vRefNum;
}

// Each volume lookup by number comes through here, which is what mounts the default in time. 0 and
// kOnSystemDisk both mean the startup volume; an unknown number gives null, which callers turn
// into nsvErr.
Volume* VolumeLocked(int16_t vRefNum) {
  MountDefaultLocked();
  if (vRefNum == kOnSystemDisk || vRefNum == 0) vRefNum = gStartup;
  for (Volume& v : gVolumes)
    if (v.vRefNum == vRefNum) return &v;
  return nullptr;
}

// Ids belong to paths, not to the files there: nothing checks that the path exists, and a file
// deleted and made again under the same path keeps its id.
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

// Takes 0 as the root, like fsRtDirID. Other ids must have been handed out by IdLocked for this
// same volume; false means unknown. A known id may still name something since deleted.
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

// Skips the slash when either side is empty, so the root ("") joined with "a" gives "a", and a
// directory joined with the empty name gives itself.
std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "/" + b;
}

// The root volume's directory is "", so "tmp" gives "/tmp", and only the empty relative path needs
// "/" spelled out. With directory "/mnt/disk", "a" gives "/mnt/disk/a".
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

// The volume and relative host path of a name in a directory: an empty name
// is the directory itself, fsRtParID the root (named by the volume's name).
OSErr ResolveLocked(int16_t vRefNum, int32_t dirID, const std::string& name, Volume** volume, std::string* relative) {
  Volume* v = VolumeLocked(vRefNum);
  if (!v) return nsvErr;
  if (dirID == fsRtParID) {
    if (!name.empty() && name != v->name) return fnfErr;
    relative->clear();
  } else {
    if (!name.empty() && !ValidName(name)) return bdNamErr;
    std::string dir;
    // The directory is checked on the host each time, since its id outlives it. The final name is
    // not checked, which lets FSpCreate resolve a file that does not exist yet.
    if (!RelativeLocked(v->vRefNum, uint32_t(dirID), &dir) || !IsDirectory(Absolute(*v, dir))) return dirNFErr;
    *relative = Join(dir, HostName(name));
  }
  *volume = v;
  return noErr;
}

// The host path of a spec's file or directory; a spec names something, so
// an empty name is refused unless allowed.
OSErr SpecPath(const FSSpec* spec, bool allowEmpty, std::string* path, Volume** volume, std::string* relative) {
  if (!spec) return paramErr;
  const std::string name = Text(spec->name);
  if (name.empty() && !allowEmpty) return bdNamErr;
  // Call with gLock held; *volume points into gVolumes. Success says only that the parent is
  // there, so callers test the file itself.
  if (OSErr e = ResolveLocked(spec->vRefNum, spec->parID, name, volume, relative)) return e;
  *path = Absolute(**volume, *relative);
  return noErr;
}

// The temporary directory of the host, relative to the volume, when it lies
// on the volume.
bool TemporaryOnVolume(const Volume& v, std::string* relative) {
  const char* named = std::getenv("TMPDIR");
  const std::string dir = Canonical(named && *named ? named : P_tmpdir);
  if (dir.empty() || dir[0] != '/') return false;
  // On the root volume every absolute path qualifies, and dropping the leading slash makes it
  // relative.
  if (v.directory.empty()) {
    *relative = dir.substr(1);
    return true;
  }
  if (dir == v.directory) {
    relative->clear();
    return true;
  }
  // The slash is part of the comparison, so a volume at "/mnt/disk" does not claim
  // "/mnt/disk2/tmp". For "/mnt/disk/tmp" the first 10 characters match and "tmp" remains.
  if (dir.compare(0, v.directory.size() + 1, v.directory + "/") != 0) return false;
  *relative = dir.substr(v.directory.size() + 1);
  return true;
}

// The relative path of a known folder on a volume, made when asked: the
// folder's base must exist, the names after it are made.
OSErr FolderLocked(const Volume& v, OSType folderType, bool create, std::string* relative) {
  std::string base;
  std::vector<std::string> names;
  if (folderType == kPreferencesFolderType) {
    base = v.home;
    names = {"Library", "Preferences"};
  } else if (folderType == kTemporaryFolderType) {
    std::string temporary;
    // Only the startup volume uses the host's temporary directory. Other volumes, and a startup
    // volume that does not contain it, get a folder of their own at their root.
    if (v.vRefNum == gStartup && TemporaryOnVolume(v, &temporary)) {
      // The host's temporary directory: its parent must exist. (Empty: it
      // is the volume's root.)
      if (!temporary.empty()) {
        // "var/tmp" splits into base "var" and name "tmp"; "tmp" alone has the empty base, which
        // is the volume's root.
        const size_t slash = temporary.rfind('/');
        base = slash == std::string::npos ? "" : temporary.substr(0, slash);
        names = {temporary.substr(slash == std::string::npos ? 0 : slash + 1)};
      }
    } else {
      names = {kTemporaryItems};
    }
  } else {
    return fnfErr;
  }
  if (!IsDirectory(Absolute(v, base))) return dirNFErr;
  *relative = base;
  for (const std::string& name : names) {
    *relative = Join(*relative, name);
    const std::string path = Absolute(v, *relative);
    if (IsDirectory(path)) continue;
    if (Exists(path)) return dirNFErr;
    if (!create) return fnfErr;
    // Reached only when a folder has to be made, so existing folders are still found on a locked
    // volume. Folders made before a later name fails are left in place.
    if (v.locked) return vLckdErr;
    if (mkdir(path.c_str(), 0755) != 0 && !IsDirectory(path)) return HostError(errno);
  }
  return noErr;
}

OSErr WriteFinderInfo(const std::string& path, OSType fileType, OSType creator) {
  // Type then creator, each most significant byte first whatever the host's byte order: the type
  // 0x4D6F6F56 is stored as 4D 6F 6F 56. FSpGetFInfo reads the same layout.
  const uint8_t info[8] = {uint8_t(fileType >> 24), uint8_t(fileType >> 16), uint8_t(fileType >> 8), uint8_t(fileType),
                           uint8_t(creator >> 24),  uint8_t(creator >> 16),  uint8_t(creator >> 8),  uint8_t(creator)};
  // A host that refuses the attribute is not an error: the values go to the fallback map instead.
  // A later success removes that entry.
  if (setxattr(path.c_str(), kFinderInfoAttribute, info, sizeof info, 0) == 0)
    gFinderInfoFallback.erase(path);
  else
    gFinderInfoFallback[path] = FInfo{fileType, creator, 0};
  return noErr;
}

}  // namespace

OSErr Files_MountVolume(const char* name, const char* directory, bool startup, int16_t* vRefNum) {
  // A colon in the name would make "Volume:file" paths ambiguous.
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
  gVolumes.push_back({gNextVRefNum--, name, dir, "", false});
  // The first volume becomes the startup volume even when not asked to, so that lookups of 0 have
  // a target.
  if (startup || gStartup == 0) gStartup = gVolumes.back().vRefNum;
  if (vRefNum) *vRefNum = gVolumes.back().vRefNum;
  return noErr;
}

void Files_UnmountAll() {
  std::lock_guard<std::mutex> lock(gLock);
  Files_UnmountAllLocked();
}

// Applies to the entry currently mounted. A lock put on the default volume is lost when the first
// real mount replaces it.
OSErr Files_LockVolume(int16_t vRefNum, bool locked) {
  std::lock_guard<std::mutex> lock(gLock);
  Volume* v = VolumeLocked(vRefNum);
  if (!v) return nsvErr;
  v->locked = locked;
  return noErr;
}

// The outputs are written only on success. The id returned is a catalogue id, usable as the dirID
// or parID of the other calls.
OSErr FindFolder(int16_t vRefNum, OSType folderType, Boolean createFolder, int16_t* foundVRefNum,
                 int32_t* foundDirID) {
  if (!foundVRefNum || !foundDirID) return paramErr;
  std::lock_guard<std::mutex> lock(gLock);
  Volume* v = VolumeLocked(vRefNum);
  if (!v) return nsvErr;
  std::string relative;
  if (OSErr e = FolderLocked(*v, folderType, createFolder, &relative)) return e;
  *foundVRefNum = v->vRefNum;
  *foundDirID = int32_t(IdLocked(v->vRefNum, relative));
  return noErr;
}

OSErr FSFindFolder(int16_t vRefNum, OSType folderType, Boolean createFolder, FSRef* foundRef) {
  if (!foundRef) return paramErr;
  int16_t v;
  int32_t dir;
  // FindFolder takes gLock itself, so it must not be held here.
  if (OSErr e = FindFolder(vRefNum, folderType, createFolder, &v, &dir)) return e;
  *foundRef = FSRef{uint32_t(dir), v};
  return noErr;
}

// Turns volume, directory and name into the normal form of a spec: parent id and leaf name.
// Directory "Movies" with "a/b.mov" resolves to "Movies/a:b.mov", giving the id of "Movies" and
// the leaf "a/b.mov".
OSErr FSMakeFSSpec(int16_t vRefNum, int32_t dirID, ConstStringPtr fileName, FSSpec* spec) {
  if (!spec) return paramErr;
  const std::string name = Text(fileName);
  if (name.size() > 63) return bdNamErr;
  std::lock_guard<std::mutex> lock(gLock);
  Volume* v;
  std::string relative;
  if (OSErr e = ResolveLocked(vRefNum, dirID, name, &v, &relative)) return e;
  std::string leaf;
  spec->vRefNum = v->vRefNum;
  // The root has no parent directory, so it is named by its volume in fsRtParID, the form
  // ResolveLocked accepts back.
  if (relative.empty()) {
    leaf = v->name;
    spec->parID = fsRtParID;
  } else {
    // Named in its parent directory.
    const size_t slash = relative.rfind('/');
    leaf = HfsName(relative.substr(slash == std::string::npos ? 0 : slash + 1));
    spec->parID = int32_t(IdLocked(v->vRefNum, slash == std::string::npos ? "" : relative.substr(0, slash)));
  }
  if (leaf.size() > 63) leaf.resize(63);
  spec->name[0] = uint8_t(leaf.size());
  std::memcpy(spec->name + 1, leaf.data(), leaf.size());
  // fnfErr here still leaves a complete spec, which can be passed to FSpCreate.
  return Exists(Absolute(*v, relative)) ? noErr : fnfErr;
}

OSErr FSpCreate(const FSSpec* spec, OSType creator, OSType fileType, ScriptCode) {
  std::lock_guard<std::mutex> lock(gLock);
  std::string path, relative;
  Volume* v;
  if (OSErr e = SpecPath(spec, false, &path, &v, &relative)) return e;
  if (v->locked) return vLckdErr;
  // O_EXCL makes the existence test and the creation one step: an existing file is left untouched
  // and EEXIST comes back as dupFNErr.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return HostError(errno);
  close(fd);
  return WriteFinderInfo(path, fileType, creator);
}

OSErr FSpDelete(const FSSpec* spec) {
  std::lock_guard<std::mutex> lock(gLock);
  std::string path, relative;
  Volume* v;
  if (OSErr e = SpecPath(spec, false, &path, &v, &relative)) return e;
  if (v->locked) return vLckdErr;
  // The root of a volume cannot be deleted, whatever it holds.
  if (relative.empty()) return fBsyErr;
  struct stat st;
  // lstat, not stat: a symbolic link is removed itself, even one to a directory, and a dangling
  // link can be deleted too.
  if (lstat(path.c_str(), &st) != 0) return fnfErr;
  // Only empty directories can go. Hosts may report a full one as EEXIST or ENOTEMPTY, and here
  // both mean fBsyErr, whereas HostError alone would make EEXIST a duplicate name.
  if ((S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str())) != 0)
    return errno == EEXIST ? OSErr(fBsyErr) : HostError(errno);
  gFinderInfoFallback.erase(path);
  return noErr;
}

OSErr FSpGetFInfo(const FSSpec* spec, FInfo* info) {
  if (!info) return paramErr;
  std::lock_guard<std::mutex> lock(gLock);
  std::string path, relative;
  Volume* v;
  if (OSErr e = SpecPath(spec, false, &path, &v, &relative)) return e;
  if (!Exists(path)) return fnfErr;
  *info = FInfo{0, 0, 0};
  uint8_t b[8];
  // Only an attribute of exactly 8 bytes counts. Failing that the fallback map is tried, and a
  // file with neither reports zeros, not an error.
  if (getxattr(path.c_str(), kFinderInfoAttribute, b, sizeof b) == sizeof b) {
    info->fdType = (OSType(b[0]) << 24) | (OSType(b[1]) << 16) | (OSType(b[2]) << 8) | b[3];
    info->fdCreator = (OSType(b[4]) << 24) | (OSType(b[5]) << 16) | (OSType(b[6]) << 8) | b[7];
  } else if (auto it = gFinderInfoFallback.find(path); it != gFinderInfoFallback.end()) {
    *info = it->second;
  }
  return noErr;
}

// Only the type and creator are stored; the remaining field of FInfo reads back as 0.
OSErr FSpSetFInfo(const FSSpec* spec, const FInfo* info) {
  if (!info) return paramErr;
  std::lock_guard<std::mutex> lock(gLock);
  std::string path, relative;
  Volume* v;
  if (OSErr e = SpecPath(spec, false, &path, &v, &relative)) return e;
  if (!Exists(path)) return fnfErr;
  if (v->locked) return vLckdErr;
  return WriteFinderInfo(path, info->fdType, info->fdCreator);
}

// A reference is the catalogue id with its volume, so it needs an existing file at this point but
// follows the path afterwards, not a renamed file.
OSErr FSpMakeFSRef(const FSSpec* source, FSRef* newRef) {
  if (!newRef) return paramErr;
  std::lock_guard<std::mutex> lock(gLock);
  std::string path, relative;
  Volume* v;
  if (OSErr e = SpecPath(source, false, &path, &v, &relative)) return e;
  if (!Exists(path)) return fnfErr;
  newRef->vRefNum = v->vRefNum;
  newRef->node = IdLocked(v->vRefNum, relative);
  return noErr;
}

// Unlike FSpMakeFSRef, accepts an empty or null name, which refers to the directory dirID itself.
OSErr FSMakeFSRef(int16_t vRefNum, int32_t dirID, ConstStringPtr name, FSRef* ref) {
  if (!ref) return paramErr;
  std::lock_guard<std::mutex> lock(gLock);
  Volume* v;
  std::string relative;
  if (OSErr e = ResolveLocked(vRefNum, dirID, Text(name), &v, &relative)) return e;
  if (!Exists(Absolute(*v, relative))) return fnfErr;
  *ref = FSRef{IdLocked(v->vRefNum, relative), v->vRefNum};
  return noErr;
}

namespace {

// The volume and host path of an FSRef's existing file or directory.
OSErr RefPathLocked(const FSRef* ref, Volume** volume, std::string* path) {
  if (!ref) return paramErr;
  Volume* v = VolumeLocked(ref->vRefNum);
  if (!v) return nsvErr;
  std::string relative;
  if (!RelativeLocked(v->vRefNum, ref->node, &relative)) return fnfErr;
  *path = Absolute(*v, relative);
  // An id stays in the catalogue after its file is gone, so existence is tested on every use.
  if (!Exists(*path)) return fnfErr;
  *volume = v;
  return noErr;
}

}  // namespace

OSErr FSGetVRefNum(const FSRef* ref, int16_t* vRefNum) {
  if (!vRefNum) return paramErr;
  std::lock_guard<std::mutex> lock(gLock);
  Volume* v;
  std::string path;
  if (OSErr e = RefPathLocked(ref, &v, &path)) return e;
  *vRefNum = v->vRefNum;
  return noErr;
}

// Node ids and directory ids come from the same catalogue, so a directory's node id can be passed
// on as a dirID.
OSErr FSGetNodeID(const FSRef* ref, int32_t* nodeID, Boolean* isDirectory) {
  if (!nodeID) return paramErr;
  std::lock_guard<std::mutex> lock(gLock);
  Volume* v;
  std::string path;
  if (OSErr e = RefPathLocked(ref, &v, &path)) return e;
  *nodeID = int32_t(ref->node);
  if (isDirectory) *isDirectory = IsDirectory(path);
  return noErr;
}

OSStatus FSRefMakePath(const FSRef* ref, uint8_t* path, uint32_t maxPathSize) {
  if (!ref || !path) return paramErr;
  std::string full;
  {
    std::lock_guard<std::mutex> lock(gLock);
    Volume* v;
    if (OSErr e = RefPathLocked(ref, &v, &full)) return e;
  }
  // The size includes the ending zero: "/tmp/a" has 6 characters and needs 7 bytes. Nothing is
  // written when it does not fit.
  if (full.size() + 1 > maxPathSize) return pathTooLongErr;
  std::memcpy(path, full.c_str(), full.size() + 1);
  return noErr;
}

// Gives an id for files as well as directories; isDirectory, which may be null, tells which it is.
OSErr GetDirectoryID(int16_t vRefNum, int32_t dirID, ConstStringPtr name, int32_t* theDirID, Boolean* isDirectory) {
  if (!theDirID) return paramErr;
  std::lock_guard<std::mutex> lock(gLock);
  Volume* v;
  std::string relative;
  if (OSErr e = ResolveLocked(vRefNum, dirID, Text(name), &v, &relative)) return e;
  struct stat st;
  if (stat(Absolute(*v, relative).c_str(), &st) != 0) return fnfErr;
  *theDirID = int32_t(IdLocked(v->vRefNum, relative));
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  return noErr;
}

// No lock here, because GetDirectoryID takes it.
OSErr FSpGetDirectoryID(const FSSpec* spec, int32_t* theDirID, Boolean* isDirectory) {
  if (!spec) return paramErr;
  return GetDirectoryID(spec->vRefNum, spec->parID, spec->name, theDirID, isDirectory);
}

// Either size pointer may be null. Directories are refused with notAFileErr, and the resource fork
// is always reported as empty.
OSErr GetFileSize(int16_t vRefNum, int32_t dirID, ConstStringPtr fileName, uint64_t* dataSize, uint64_t* rsrcSize) {
  std::lock_guard<std::mutex> lock(gLock);
  Volume* v;
  std::string relative;
  if (OSErr e = ResolveLocked(vRefNum, dirID, Text(fileName), &v, &relative)) return e;
  struct stat st;
  if (stat(Absolute(*v, relative).c_str(), &st) != 0) return fnfErr;
  if (S_ISDIR(st.st_mode)) return notAFileErr;
  if (dataSize) *dataSize = uint64_t(st.st_size);
  if (rsrcSize) *rsrcSize = 0;
  return noErr;
}

OSErr FSpGetFullPath(const FSSpec* spec, Handle* fullPath) {
  if (!fullPath) return paramErr;
  *fullPath = nullptr;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(gLock);
    std::string path, relative;
    Volume* v;
    if (OSErr e = SpecPath(spec, true, &path, &v, &relative)) return e;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return fnfErr;
    text = v->name + ":";
    // Rebuilds the HFS path name by name, swapping characters only inside names. On volume "Disk",
    // the file "Movies/a:b.mov" gives "Disk:Movies:a/b.mov", while the directory "Movies" gives
    // "Disk:Movies:" with its closing colon.
    for (size_t start = 0; start < relative.size();) {
      const size_t slash = std::min(relative.find('/', start), relative.size());
      text += HfsName(relative.substr(start, slash - start));
      if (slash < relative.size() || S_ISDIR(st.st_mode)) text += ':';
      start = slash + 1;
    }
  }
  Handle h;
  // The text goes into a new handle, which becomes the caller's to dispose of. It has no ending
  // zero, so its length is the handle's size. On any failure *fullPath stays null.
  if (OSErr e = PtrToHand(text.data(), &h, Size(text.size()))) return e;
  *fullPath = h;
  return noErr;
}

OSErr HGetVInfo(int16_t volReference, StringPtr volName, int16_t* vRefNum) {
  std::lock_guard<std::mutex> lock(gLock);
  Volume* v = VolumeLocked(volReference);
  if (!v) return nsvErr;
  if (volName) {
    // The length has to fit the one leading byte. The caller's buffer must hold the name and that
    // byte.
    const size_t n = std::min(v->name.size(), size_t(255));
    volName[0] = uint8_t(n);
    std::memcpy(volName + 1, v->name.data(), n);
  }
  if (vRefNum) *vRefNum = v->vRefNum;
  return noErr;
}

// Converts the text only and does not check that the file exists. A path that already starts with
// a slash is copied unchanged.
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
    // The first name is skipped in both "Volume:a", where it is the volume, and ":a", where it is
    // the empty text before the colon. A bare name has no such prefix and starts at 0.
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
      // Each extra colon goes up one level: "Disk:a::b" on the root volume gives "/a/../b", and
      // "::a" gives "../a". The dots are left for the host to resolve.
      const std::string part = names[i].empty() ? ".." : HostName(names[i]);
      // A partial path must not begin with a slash, or it would become absolute, so its first part
      // goes in bare.
      result = full || !result.empty() ? result + "/" + part : part;
    }
    // Only the root volume named by itself gets here empty, as its directory is "".
    if (full && result.empty()) result = "/";
  }
  if (result.size() + 1 > posixSize) return pathTooLongErr;
  std::memcpy(posixPath, result.c_str(), result.size() + 1);
  return noErr;
}
