#pragma once
// The uploads of good unloads, pure decisions: what [Upload] says, how a large unload is cut
// into parts, and the texts of the lines. The run (Run.h) and each kind of destination use
// them; nothing here touches the network or the disk.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace upload {

// The kinds of destination, by the scheme of To.
enum class Kind { S3, Dav };

// [Upload] as it reads. Every text in the ANSI code page, as the settings give it.
struct Settings {
  Kind kind = Kind::S3;
  std::string to;  // as written

  // S3: To=s3://<bucket>/<prefix>.
  std::string bucket;
  std::string prefix;    // as written after the bucket's slash: may be empty, may end without /
  std::string endpoint;  // scheme://host[:port], no path, no slash at the end
  std::string region = "us-east-1";
  bool pathStyle = false;  // endpoint/bucket/key rather than bucket.endpoint/key
  std::string keyId;
  unsigned partMB = 64;

  // WebDAV (To=http(s)://...): its reader fills these in.
  std::string folderUrl;
  std::string user;
  bool readBack = true;

  // Both. `secret` (and `password`) as written: a protected value stays protected here and is
  // opened only where it is used.
  std::string secret;
  std::string password;       // the encryption's, "" when none
  unsigned keep = 0;          // 0: nothing is ever deleted
  std::uint64_t timeoutMs = 8ull * 3600 * 1000;
};

// A setting that does not read: named by its key, never by a secret value.
struct Problem {
  std::string key;    // "PartMB"
  std::string value;  // as written; "" for the keys whose values are not shown (Secret)
  std::string why;    // " is not a valid value", " is missing", ...
  bool fatal = true;  // the upload is off (each job noupload); false: the default is used
};

struct Read {
  bool present = false;  // the section has a To
  bool usable = false;   // present and without a fatal problem
  Settings settings;
  std::vector<Problem> problems;
};

// [Upload] through `value(key)` ("" when missing). `opens(secret)` says whether a protected
// value opens here (true for plain ones).
Read ReadSettings(const std::function<std::string(const std::string& key)>& value,
                  const std::function<bool(const std::string& value)>& opens);

// The S3 parts of an upload of `length` bytes: `partMB` MiB each, grown (in whole MiB) until
// at most 10,000 parts hold it. An upload of at most one part goes in one PUT.
std::uint64_t PartSize(std::uint64_t length, unsigned partMB);
std::uint64_t PartCount(std::uint64_t length, std::uint64_t partSize);

// "1,234 MB in 8 min 20 s": how much went and how long it took.
std::string SizeAndTime(std::uint64_t bytes, std::uint64_t ms);

// " Uploading: <label>, <n>% (<MB> of <MB> MB, <rate>)": the progress line, in whole MB
// (rounded down), or in kB (bytes) for an unload under a megabyte (a kilobyte); the rate since
// the start once a second has gone by (`elapsedMs`).
std::string ProgressLine(const std::string& label, std::uint64_t sent, std::uint64_t total,
                         std::uint64_t elapsedMs = 0);

// Whether the progress line is due: the first one, the last (all sent), or a second after the
// one before.
bool ProgressDue(bool first, std::uint64_t sent, std::uint64_t total, std::uint64_t lastMs,
                 std::uint64_t nowMs);

// The reasons that are the same for every kind of destination.
std::string Exists(const std::string& name);     // "exists: <name>"
extern const char kSizeDiffers[];                // "size differs after upload"
extern const char kNoHistory[];                  // the history could not record the upload
extern const char kSettingsUnusable[];           // [Upload] did not read: "the [Upload] settings cannot be used"
extern const char kUnreadable[];                 // the unload could not be read

// What goes over plain http to a server beyond this machine, said at every run (nothing is
// refused): the unloads when they are not encrypted ([Upload] Password), and a WebDAV password,
// which Digest and NTLM answers let be guessed offline. Window and log lines.
std::vector<std::pair<std::string, std::string>> InTheClear(const Settings& settings,
                                                            bool encrypted);

}  // namespace upload
