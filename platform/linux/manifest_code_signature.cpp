/*
 * Signs code on disk with a text manifest and checks code against it: the manifest lists the
 * SHA-256 of each covered file and ends with an Ed25519 signature over all the text before it.
 * signCode writes what parseManifest reads, so the two must agree byte for byte. A check locates
 * the manifest, parses it, finds the team's public key in the trusted folder, verifies the
 * signature, and only then hashes the listed files. For a running process the program's bytes come
 * from a descriptor opened through /proc, and verdicts are kept in a mutex-guarded cache, the only
 * state that changes after construction.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "common/base64.hpp"
#include "platform/code_signature.hpp"

namespace tessavue::platform {
namespace {

namespace fs = std::filesystem;

// Compared with the whole first line, so a manifest with another number after the name is refused
// before anything else in it is read.
constexpr std::string_view manifestMagic = "tessavue-signature 1";
constexpr std::string_view folderManifestName = "_CodeSignature";
// 1 MiB and 10,000 files: far beyond any component of ours, small enough to read at once.
constexpr std::size_t maximumManifestBytes = 1 << 20;
// Applied both when parsing a manifest and when listing a folder.
constexpr std::size_t maximumCoveredFiles = 10000;
constexpr std::size_t ed25519SignatureSize = 64;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose,
// which must not be given null.
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyFree>;
using DigestContextPointer = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

// Sole owner of a descriptor, where a negative value means none. Copying is deleted because two
// owners would close the same number twice, and by then it could belong to another file.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd(fd) {}
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd; }
  void reset(int other) {
    if (fd >= 0) ::close(fd);
    fd = other;
  }

 private:
  int fd;
};

// What tells one version of a file from another without reading it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  // No real file has size -1, so the identity of a missing file differs from that of an empty one.
  off_t size = -1;
  std::int64_t modified = 0;  // nanoseconds
  std::int64_t changed = 0;   // nanoseconds; moves on every write and every change of the times
  // Compares the members in the order they are declared; VerdictKey relies on it to be usable as a
  // map key.
  auto operator<=>(const FileIdentity&) const = default;
};

// Joins both parts of the time into one comparable number: 2 s and 5 ns become 2,000,000,005.
std::int64_t nanosecondsOf(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileIdentity identityOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, nanosecondsOf(info.st_mtim),
          nanosecondsOf(info.st_ctim)};
}

// A missing file has the empty identity.
FileIdentity identityOf(const fs::path& file) {
  struct stat info {};
  // lstat describes a symbolic link itself and not its target, in line with readWholeFile, which
  // refuses to open a link.
  if (::lstat(file.c_str(), &info) != 0) return {};
  return identityOf(info);
}

// Everything a cached verdict is looked up by. The requirement's identifier and team belong to it
// because the same program can satisfy one caller's requirement and fail another's.
struct VerdictKey {
  FileIdentity executable;
  FileIdentity manifest;
  std::string identifier;
  std::optional<std::string> team;
  auto operator<=>(const VerdictKey&) const = default;
};

struct Manifest {
  std::string identifier;
  std::string team;
  std::map<std::string, std::string> files;  // relative path -> SHA-256 hex
  // Kept as the exact bytes read, since the signature is checked over these and not over text
  // rebuilt from the parsed fields.
  std::string signedText;                    // every byte before the signature line
  Bytes signature;
};

// Two lower-case digits per byte, high half first: 0xAF gives "af". parseManifest accepts only
// lower-case digests, so digests can be compared as plain strings.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (auto byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

// SHA-256 of everything readable from `fd`, as lower-case hex; nothing on a read error.
std::optional<std::string> digestOfDescriptor(int fd) {
  DigestContextPointer context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
  std::array<std::uint8_t, 1 << 16> chunk{};
  for (;;) {
    const auto got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      // A signal interrupted the read before any byte arrived; nothing was lost, so it is simply
      // tried again.
      if (errno == EINTR) continue;
      return {};
    }
    if (got == 0) break;
    if (EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(got)) != 1)
      return {};
  }
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return {};
  }
  return hex(digest);
}

// The digest of the regular file at `path`, refusing symbolic links and other kinds of file.
std::optional<std::string> digestOfFile(const fs::path& path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return {};
  struct stat info {};
  // The type is asked of the open descriptor, so the answer is about the very file that is hashed
  // next, whatever happens to the path meanwhile.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return digestOfDescriptor(fd.get());
}

// Accepts names that stay below the folder they are joined to and fit on one manifest line: no
// absolute path, no "." or ".." part, no empty part, and no control characters, since a newline
// would end the line early.
bool isSafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.size() > 4096) return false;
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  std::size_t start = 0;
  // The comparison includes path.size() so that a trailing slash is noticed. For "a/" the first
  // part is "a" and start becomes 2, equal to the size; the next round finds an empty part and
  // refuses it. For "a/b" start ends at 4, past the size of 3, and the loop stops.
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// The ranges are spelled out instead of using isalnum, whose answer depends on the locale. Spaces
// and newlines are excluded, so an identifier cannot disturb the manifest's line format.
bool isSafeIdentifier(std::string_view identifier) {
  return !identifier.empty() && identifier.size() <= 255 &&
         std::all_of(identifier.begin(), identifier.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_';
         });
}

std::optional<std::string> readWholeFile(const fs::path& path, std::size_t limit) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return {};
  struct stat info {};
  // The size is checked before the buffer is allocated, so a huge file costs no memory.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > limit) {
    return {};
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const auto got = ::read(fd.get(), text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 here means the file became shorter after fstat. That counts as a failure, so a
    // text padded with zero bytes is never returned.
    if (got <= 0) return {};
    done += static_cast<std::size_t>(got);
  }
  return text;
}

// The manifest's lines in order: the magic line, "identifier ID", "team TEAM", one
// "file SHA256HEX PATH" per covered file (sorted, no repeats), then "signature BASE64" last.
std::optional<Manifest> parseManifest(const std::string& text) {
  Manifest manifest;
  std::size_t position = 0;
  int lineNumber = 0;
  bool signatureSeen = false;
  while (position < text.size()) {
    const auto end = text.find('\n', position);
    // Each line must end in a newline, and nothing may follow the signature line. A cut-off
    // manifest and one with text appended are both refused.
    if (end == std::string::npos || signatureSeen) return {};
    const std::string_view line(text.data() + position, end - position);
    const auto lineStart = position;
    position = end + 1;
    const auto space = line.find(' ');
    const auto keyword = line.substr(0, space);
    // Without a space the whole line is the keyword and the rest is empty, which the identifier,
    // team and file branches then refuse.
    const auto rest = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    if (lineNumber == 0) {
      if (line != manifestMagic) return {};
    } else if (lineNumber == 1) {
      if (keyword != "identifier" || !isSafeIdentifier(rest)) return {};
      manifest.identifier = rest;
    } else if (lineNumber == 2) {
      if (keyword != "team" || !isValidTeamIdentifier(rest)) return {};
      manifest.team = rest;
    } else if (keyword == "file") {
      // Only the first space separates, so a path may itself contain spaces. The digest is
      // characters 0 to 63, the space is character 64 and the path starts at 65.
      const auto separator = rest.find(' ');
      if (separator != 64) return {};
      const auto digest = rest.substr(0, 64);
      const auto path = rest.substr(65);
      // emplace reports false for a path already in the map, so a repeated file is refused and
      // cannot carry two different digests.
      if (!std::all_of(digest.begin(), digest.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) ||
          !isSafeRelativePath(path) || manifest.files.size() >= maximumCoveredFiles ||
          !manifest.files.emplace(std::string(path), std::string(digest)).second) {
        return {};
      }
    } else if (keyword == "signature") {
      auto signature = base64DecodeCanonical(rest, ed25519SignatureSize);
      if (!signature) return {};
      manifest.signature = std::move(*signature);
      // Ends just before the word "signature" and includes the newline of the last file line,
      // which is exactly the text signCode signed.
      manifest.signedText = text.substr(0, lineStart);
      signatureSeen = true;
    } else {
      return {};
    }
    ++lineNumber;
  }
  // Reached with no signature when the text is empty or stops after a complete earlier line. A
  // signed manifest that covers no file would vouch for nothing, so it is refused too.
  if (!signatureSeen || manifest.files.empty()) return {};
  return manifest;
}

// An Ed25519 key from a PEM file, public or private as `read` reads it.
template <typename Reader>
KeyPointer readKey(const fs::path& file, Reader read) {
  // The "e" in the mode is the C library's close-on-exec flag, so a child program does not inherit
  // the open key file.
  std::unique_ptr<std::FILE, FileClose> handle(std::fopen(file.c_str(), "re"));
  if (!handle) return {};
  KeyPointer key(read(handle.get(), nullptr, nullptr, nullptr));
  // The key's type decides which algorithm is used later, so any type other than Ed25519 is turned
  // away here.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return {};
  return key;
}

KeyPointer readPublicKey(const fs::path& file) { return readKey(file, PEM_read_PUBKEY); }
KeyPointer readPrivateKey(const fs::path& file) { return readKey(file, PEM_read_PrivateKey); }

bool verifySignature(EVP_PKEY* key, const Manifest& manifest) {
  DigestContextPointer context(EVP_MD_CTX_new());
  // No digest is named because Ed25519 takes the whole message itself; this is also why the
  // one-shot EVP_DigestVerify is used and not a series of updates.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) != 1) {
    return false;
  }
  // A mismatch gives 0 and other errors may give a negative value, so the result has to be
  // compared with 1 and not just tested for being non-zero.
  return EVP_DigestVerify(context.get(), manifest.signature.data(), manifest.signature.size(),
                          reinterpret_cast<const unsigned char*>(manifest.signedText.data()),
                          manifest.signedText.size()) == 1;
}

// Every regular file under `folder` except its manifest, as relative paths; nothing when the
// folder holds anything but folders and regular files.
std::optional<std::vector<std::string>> folderContents(const fs::path& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    // symlink_status does not follow links, so a link inside the folder shows up as a link and is
    // refused below, even when it leads to a regular file.
    const auto status = it->symlink_status(error);
    if (error) return {};
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) return {};
    auto relative = fs::relative(it->path(), folder, error).generic_string();
    if (error) return {};
    // Only the manifest at the top is left out. A file of the same name deeper down has a relative
    // path such as "sub/_CodeSignature" and must be listed like any other.
    if (relative != folderManifestName) files.push_back(std::move(relative));
    if (files.size() > maximumCoveredFiles) return {};
  }
  // A folder that cannot be opened skips the loop, and a failed step ends it; both arrive here, so
  // a partial listing is never returned.
  if (error) return {};
  std::sort(files.begin(), files.end());
  return files;
}

struct Located {
  fs::path manifestFile;
  fs::path base;  // the folder the manifest's paths are relative to
  bool folder = false;
  std::string mainName;  // a program's own file name
};

// Works out where the manifest belongs without looking whether it exists. The program "/opt/x/app"
// gives "/opt/x/app.signature" with base "/opt/x" and main name "app"; the folder "/opt/x/plugin"
// gives "/opt/x/plugin/_CodeSignature" with the folder itself as base. Fails when the path's
// status cannot be read.
std::optional<Located> locate(const std::string& path) {
  std::error_code error;
  const fs::path code(path);
  const auto status = fs::symlink_status(code, error);
  if (error) return {};
  if (fs::is_directory(status)) return Located{code / folderManifestName, code, true, {}};
  return Located{fs::path(path + ".signature"), code.parent_path(), false,
                 code.filename().string()};
}

class ManifestCodeSignature final : public CodeSignature {
 public:
  explicit ManifestCodeSignature(std::string trustedKeysFolder)
      : trustedKeys(std::move(trustedKeysFolder)) {}

  CodeSignatureStatus checkStatic(const std::string& path,
                                  const CodeRequirement& requirement) const override {
    Manifest manifest;
    if (auto status = verified(path, std::nullopt, manifest);
        status != CodeSignatureStatus::valid) {
      return status;
    }
    return satisfies(manifest, requirement);
  }

  CodeSignatureStatus checkRunning(pid_t pid, const CodeRequirement& requirement) const override {
    std::string executable;
    FileIdentity running;
    FileDescriptor fd;
    if (auto status = runningExecutable(pid, executable, running, fd);
        status != CodeSignatureStatus::valid) {
      return status;
    }
    // Hashing a large program takes tens of milliseconds; a client asking again and again would
    // make the checker do it every time. The verdict is kept for the executable and manifest as
    // they are on disk; any change to either (a write changes the change time, which no
    // unprivileged program can set back) makes a new key.
    const auto located = locate(executable);
    // Stays the empty identity when there is no manifest, so adding one later makes a different
    // key and the old verdict is not found.
    FileIdentity manifestFile;
    if (located) manifestFile = identityOf(located->manifestFile);
    const VerdictKey key{running, manifestFile, requirement.identifier, requirement.team};
    {
      // The lock is held only for the lookup, so other callers are not blocked while this one
      // hashes. Two threads may then work out the same verdict; emplace keeps the first.
      std::lock_guard guard(cacheLock);
      if (const auto found = verdicts.find(key); found != verdicts.end()) return found->second;
    }
    const auto runningDigest = digestOfDescriptor(fd.get());
    // Returned before anything is stored, so a failed read is tried afresh on the next call.
    if (!runningDigest) return CodeSignatureStatus::processUnavailable;
    Manifest manifest;
    auto status = verified(executable, runningDigest, manifest);
    if (status == CodeSignatureStatus::valid) status = satisfies(manifest, requirement);
    std::lock_guard guard(cacheLock);
    if (verdicts.size() >= maximumCachedVerdicts) verdicts.clear();
    verdicts.emplace(key, status);
    return status;
  }

  CodeSignatureStatus signingInformation(const std::string& path,
                                         SigningInformation& information) const override {
    Manifest manifest;
    if (auto status = verified(path, std::nullopt, manifest);
        status != CodeSignatureStatus::valid) {
      return status;
    }
    // Assigned only after full verification; on any other status the caller's object is left as it
    // was.
    information = {manifest.identifier, manifest.team};
    return CodeSignatureStatus::valid;
  }

  // Reads and parses the manifest but checks neither its signature nor any digest. The result is
  // what the manifest says about the program, not proof of it; checkRunning is what decides.
  std::optional<std::string> claimedIdentifier(pid_t pid) const override {
    std::error_code error;
    const auto executable =
        fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", error);
    if (error) return {};
    const auto located = locate(executable.string());
    if (!located) return {};
    const auto text = readWholeFile(located->manifestFile, maximumManifestBytes);
    if (!text) return {};
    const auto manifest = parseManifest(*text);
    if (!manifest) return {};
    return manifest->identifier;
  }

 private:
  static CodeSignatureStatus satisfies(const Manifest& manifest,
                                       const CodeRequirement& requirement) {
    if (manifest.identifier != requirement.identifier)
      return CodeSignatureStatus::requirementFailed;
    // A requirement without a team accepts any team whose key is in the trusted folder, as
    // verified has already checked that.
    if (requirement.team && manifest.team != *requirement.team) {
      return CodeSignatureStatus::requirementFailed;
    }
    return CodeSignatureStatus::valid;
  }

  // The path and identity of the file process `pid` executes, opened through the process's own
  // link (`fd`) so that what is read later is what runs even if the path was swapped since.
  static CodeSignatureStatus runningExecutable(pid_t pid, std::string& path, FileIdentity& identity,
                                               FileDescriptor& fd) {
    if (pid <= 0) return CodeSignatureStatus::processUnavailable;
    const auto link = fs::path("/proc") / std::to_string(pid) / "exe";
    // The link has to be followed here, so O_NOFOLLOW is absent. The descriptor goes to the
    // caller, who hashes through it later.
    fd.reset(::open(link.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return CodeSignatureStatus::processUnavailable;
    std::error_code error;
    const auto target = fs::read_symlink(link, error);
    if (error) return CodeSignatureStatus::processUnavailable;
    struct stat running {};
    struct stat onDisk {};
    // A link count of 0 means the running file was deleted. If another file was moved into its
    // place, the path still resolves but to a different device or inode. In both cases the
    // manifest beside the path may describe another program, so the check stops.
    if (::fstat(fd.get(), &running) != 0 || running.st_nlink == 0 ||
        ::stat(target.c_str(), &onDisk) != 0 || running.st_dev != onDisk.st_dev ||
        running.st_ino != onDisk.st_ino) {
      return CodeSignatureStatus::deletedExecutable;
    }
    identity = identityOf(running);
    path = target.string();
    return CodeSignatureStatus::valid;
  }

  // Reads and verifies the manifest of the code at `path` and every file it covers; a program's
  // own file is compared with `mainDigest` when given.
  CodeSignatureStatus verified(const std::string& path,
                               const std::optional<std::string>& mainDigest,
                               Manifest& manifest) const {
    const auto located = locate(path);
    if (!located) return CodeSignatureStatus::fileMissing;
    std::error_code error;
    // Asks about the manifest entry itself, which separates code that was never signed from code
    // whose manifest is present but cannot be used.
    if (!fs::exists(fs::symlink_status(located->manifestFile, error))) {
      return CodeSignatureStatus::notSigned;
    }
    const auto text = readWholeFile(located->manifestFile, maximumManifestBytes);
    if (!text) return CodeSignatureStatus::malformedManifest;
    auto parsed = parseManifest(*text);
    if (!parsed) return CodeSignatureStatus::malformedManifest;
    // parseManifest let through only ten capitals or digits, so the team cannot contain a slash or
    // dots and the file name stays inside the folder: team "ABCDE12345" looks for
    // "ABCDE12345.pem". No readable key there means the team is not trusted.
    const auto key = readPublicKey(fs::path(trustedKeys) / (parsed->team + ".pem"));
    if (!key) return CodeSignatureStatus::untrustedTeam;
    // Comes before the loop over the files, so no path from the manifest is opened until the
    // signature has vouched for the list.
    if (!verifySignature(key.get(), *parsed)) return CodeSignatureStatus::badSignature;
    if (located->folder) {
      // This direction finds files the manifest does not mention. The opposite, a listed file that
      // is gone, is found by the digest loop below.
      const auto contents = folderContents(located->base);
      if (!contents) return CodeSignatureStatus::fileModified;
      for (const auto& file : *contents) {
        if (!parsed->files.contains(file)) return CodeSignatureStatus::unlistedFile;
      }
    } else if (!parsed->files.contains(located->mainName)) {
      return CodeSignatureStatus::requirementFailed;
    }
    for (const auto& [file, expected] : parsed->files) {
      std::optional<std::string> actual;
      // Uses the digest taken from the running process's descriptor in place of reading the path
      // again, so the verdict is about what is being executed. Other covered files are still read
      // from disk.
      if (!located->folder && file == located->mainName && mainDigest) {
        actual = mainDigest;
      } else {
        actual = digestOfFile(located->base / file);
      }
      if (!actual) return CodeSignatureStatus::fileMissing;
      if (*actual != expected) return CodeSignatureStatus::fileModified;
    }
    // Handed over only on success, so callers never see the contents of a manifest that failed.
    manifest = std::move(*parsed);
    return CodeSignatureStatus::valid;
  }

  std::string trustedKeys;
  // A bound far above the programs one user runs; reaching it just starts the cache afresh.
  static constexpr std::size_t maximumCachedVerdicts = 256;
  // Mutable, like the map it guards, because checkRunning is const yet records its verdicts.
  mutable std::mutex cacheLock;
  mutable std::map<VerdictKey, CodeSignatureStatus> verdicts;
};

}  // namespace

// Exactly ten characters, capitals A to Z or digits: "ABCDE12345" passes, "abcde12345" does not.
// verified builds a file name from the team, so allowing more characters here would affect which
// paths it can open.
bool isValidTeamIdentifier(std::string_view team) {
  return team.size() == 10 && std::all_of(team.begin(), team.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

std::unique_ptr<CodeSignature> makeManifestCodeSignature(std::string trustedKeysFolder) {
  return std::make_unique<ManifestCodeSignature>(std::move(trustedKeysFolder));
}

// Goes two levels up from the program's own file: "/opt/tessavue/bin/host" gives
// "/opt/tessavue/share/tessavue/trusted-keys".
std::string defaultTrustedKeysFolder() {
  std::error_code error;
  const auto self = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (self.parent_path().parent_path() / "share" / "tessavue" / "trusted-keys").string();
}

std::string manifestPathFor(const std::string& path) {
  const auto located = locate(path);
  return located ? located->manifestFile.string() : std::string{};
}

// Returns nothing on success and a message on failure. extraFiles are relative to the program's
// own folder and matter only for a program; for a folder the whole contents are covered. An
// existing manifest stays untouched until the final rename.
std::optional<std::string> signCode(const std::string& path, std::string_view identifier,
                                    std::string_view team, const std::string& privateKeyPemFile,
                                    const std::vector<std::string>& extraFiles) {
  if (!isSafeIdentifier(identifier)) return "invalid signing identifier";
  if (!isValidTeamIdentifier(team)) return "invalid signing team";
  const auto located = locate(path);
  if (!located) return "cannot find " + path;
  std::vector<std::string> files;
  if (located->folder) {
    auto contents = folderContents(located->base);
    if (!contents) return "cannot list " + path;
    files = std::move(*contents);
  } else {
    files.push_back(located->mainName);
    files.insert(files.end(), extraFiles.begin(), extraFiles.end());
    std::sort(files.begin(), files.end());
    // unique removes only neighbouring repeats, hence the sort before it. A file named twice, or
    // the program listed among the extra files, would otherwise yield a manifest that
    // parseManifest refuses.
    files.erase(std::unique(files.begin(), files.end()), files.end());
  }
  std::ostringstream text;
  text << manifestMagic << '\n' << "identifier " << identifier << '\n' << "team " << team << '\n';
  for (const auto& file : files) {
    // Checked with the parser's own rule before the name is written, since a newline in it would
    // split the line.
    if (!isSafeRelativePath(file)) return "unsafe file name " + file;
    const auto digest = digestOfFile(located->base / file);
    if (!digest) return "cannot read " + (located->base / file).string();
    text << "file " << *digest << ' ' << file << '\n';
  }
  const auto signedText = text.str();
  const auto key = readPrivateKey(privateKeyPemFile);
  if (!key) return "cannot read the Ed25519 private key " + privateKeyPemFile;
  DigestContextPointer context(EVP_MD_CTX_new());
  std::array<std::uint8_t, ed25519SignatureSize> signature{};
  // Holds the room available on the way in and the length written on the way out, which is why it
  // is compared again after signing.
  std::size_t signatureSize = signature.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &signatureSize,
                     reinterpret_cast<const unsigned char*>(signedText.data()),
                     signedText.size()) != 1 ||
      signatureSize != signature.size()) {
    return "signing failed";
  }
  const auto manifest = signedText + "signature " + base64Encode(signature) + "\n";
  // Written beside the target because a rename within one folder replaces the old manifest in a
  // single step: a reader sees the old or the new one, never half of it. The folder was listed
  // earlier, so this temporary file is not among the covered files.
  const auto temporary = located->manifestFile.string() + ".tmp";
  {
    // The inner scope closes the stream before the rename. The flush is tested explicitly because
    // the destructor would swallow a write error such as a full disk.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << manifest;
    if (!out.flush()) return "cannot write " + temporary;
  }
  std::error_code error;
  fs::rename(temporary, located->manifestFile, error);
  if (error) return "cannot write " + located->manifestFile.string();
  return std::nullopt;
}

}  // namespace tessavue::platform
