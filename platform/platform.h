#pragma once
// The one interface between the program and the operating system. The core (form/, myfunct/)
// includes this header and nothing of the system's; each backend (win32/, posix/) implements it
// whole, and the build picks one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Errors

// An input-output failure. The code is a Windows system error code (the POSIX backend maps its
// errno values onto them), and the message is the platform's text for it.
class EInOutError : public std::runtime_error {
 public:
  explicit EInOutError(int code);
  int Code() const { return code_; }

 private:
  int code_;
};

// A text that does not read as a number.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "File not found", "File access denied", ... or "I/O error N".
std::string InOutErrorText(int code);

// ---------------------------------------------------------------------------------------------
// The program itself

// Takes the per-session single-instance lock of that name and holds it until the process ends.
// False when another copy holds it already; any other failure counts as taken. On POSIX it
// lives in the user's runtime folder; a process without one (a service) has no session lock,
// only the folder's below, never a name in /tmp that anyone could take first.
bool AcquireInstanceLock(const std::string& name);

// The lock of one program folder, for every session and account at once: the file `path`,
// made if missing, never opened through a link, held until the process ends (flock on POSIX,
// LockFileEx on Windows).
enum class FolderLock {
  Taken,    // this process holds it now
  Held,     // another process holds it
  Foreign,  // the name is a link, no plain file, or a file of another account: not used
  Unusable  // it could not be made or locked (a folder this account cannot write): not held
};
FolderLock AcquireFolderLock(const std::string& path);

// A line on standard error (the journal of a service); nothing where there is none.
void WriteStandardError(const std::string& line);

// Full path of the running executable.
std::string ExecutablePath();

// What the system tells of where the program runs: its window station (the visible one, or a
// service's that no one sees) and its session. Unknown parts stay false.
struct SessionFacts {
  bool stationKnown = false;
  bool stationVisible = false;
  bool sessionKnown = false;
  std::uint32_t sessionId = 0;
  bool servicesInSessionZero = false;  // Vista and later: session 0 has no user's desktop
  // The Linux package: a service, whose window nobody ever sees and whose error box is a line
  // on standard error (the journal).
  bool windowless = false;
};
SessionFacts QuerySession();

// ---------------------------------------------------------------------------------------------
// Application, main window and its components

// The components the main window carries. They live as long as the window.
class ListBox {
 public:
  virtual void Clear() = 0;
  virtual void Add(const std::string& item) = 0;
  virtual int Count() const = 0;
  virtual std::string Item(int index) const = 0;  // 0-based

 protected:
  ~ListBox() = default;
};

class Memo {
 public:
  virtual void AddLine(const std::string& line) = 0;
  // The last line added is given this text instead: a line updated in place (a progress).
  // Where the window is a journal (POSIX), only a terminal sees it change.
  virtual void ReplaceLastLine(const std::string& line) = 0;
  virtual std::string Text() const = 0;  // every line followed by CR LF

 protected:
  ~Memo() = default;
};

class Timer {
 public:
  virtual void SetEnabled(bool on) = 0;
  virtual bool Enabled() const = 0;

 protected:
  ~Timer() = default;
};

class TrayIcon {
 public:
  virtual bool Shown() const = 0;  // false where the system has no notification area

 protected:
  ~TrayIcon() = default;
};

// What the window calls back into.
class FormEvents {
 public:
  virtual void OnTimer() = 0;

 protected:
  ~FormEvents() = default;
};

// The window as designed at 96 dots per inch; the backend scales it to the screen.
struct FormDesign {
  std::string caption;
  int left = 0, top = 0;
  int clientWidth = 0, clientHeight = 0;
  std::string fontName;
  int fontHeight = 0;  // negative: character height in pixels
  int listLeft = 0, listTop = 0, listWidth = 0, listHeight = 0, listItemHeight = 0;
  unsigned timerInterval = 0;  // milliseconds
};

struct FormParts {
  ListBox* LB = nullptr;
  Timer* Timer1 = nullptr;
  TrayIcon* CTI = nullptr;
  Memo* Memo1 = nullptr;
};

// Sets the application's title (taskbar button, error box caption).
void ApplicationInitialize(const std::string& title);
std::string ApplicationTitle();

// Creates the main window with its components (list box hidden, text box filling the client
// area, timer running, tray icon added); the window is shown when the loop starts.
FormParts CreateMainForm(const FormDesign& design, FormEvents& events);

// Shows the main window as the program was started and runs the message loop until the
// application terminates.
void ApplicationRun();

// Handles the window messages that are waiting, then returns.
void ApplicationProcessMessages();

// True once the main window has been closed (by the program or by the user).
bool ApplicationTerminated();

// Where no window can be closed (Linux), the signal that stopped the run ("SIGTERM",
// "SIGINT"); "" where the user closed the window, or nothing stopped the run.
std::string StopSignalName();

// Closes the main window, which terminates the application.
void CloseMainForm();

// The platform's standard error box: the text as given, the application title as caption,
// an error icon and an OK button. Returns when it is dismissed.
void ShowErrorBox(const std::string& text);

// ---------------------------------------------------------------------------------------------
// Settings (the Windows profile format)

// The key names of a section, in file order, read through a buffer of the given size in bytes
// (names with their terminating zeros). Sets `truncated` when they did not fit.
std::vector<std::string> ProfileKeyNames(const std::string& file, const std::string& section,
                                         std::size_t bufferSize, bool& truncated);

// The value of a key, read through a buffer of the given size (so at most bufferSize - 1
// characters); the default when the section or key is missing.
std::string ProfileString(const std::string& file, const std::string& section,
                          const std::string& key, const std::string& deflt,
                          std::size_t bufferSize);

// ---------------------------------------------------------------------------------------------
// Files

// A text file written line by line; every line reaches the file when it is written. Other
// programs may read it while it is open, but not write it. Failures throw EInOutError.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  void Rewrite(const std::string& path);       // create or empty, open for writing
  void WriteLine(const std::string& line);     // the line and CR LF
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

// True when a file (not a folder) of that path exists.
bool FileExists(const std::string& path);

// 0 when the file opens for reading (others may go on writing it), else the system's error code
// (5: access denied, 32: another program holds it without sharing).
int OpenForReadingError(const std::string& path);

// Deletes a file; false when it could not be deleted.
bool RemoveFile(const std::string& path);

// Entries directly inside a folder (given with its trailing separator) whose name ends in "."
// and the extension, letter case ignored; "." and ".." are never given.
struct FolderEntry {
  std::string name;
  bool isFolder = false;
};
std::vector<FolderEntry> FindByExtension(const std::string& folder, const std::string& ext);

// The separator the system puts between folders in a path.
char PathSeparator();

// The longest path, in characters, that the file calls here take.
std::size_t LongestPath();

// Size and modification time of a file.
struct FileStat {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970-01-01 UTC
};
// False when there is no file (a folder does not count) of that path.
bool StatFile(const std::string& path, FileStat& st);

// Now by the clock of the file system that holds `path`'s folder: a new empty file of that
// name (never one that exists, never through a link) is made there, its time read and the file
// deleted. False when it cannot be made.
bool FileSystemNow(const std::string& path, std::int64_t& seconds);

// Makes `bytes` the whole new content of `path` at once: written to a temporary file beside it,
// flushed to the disk and moved over the old one, so that a reader sees the old content or the
// new, never a part. Throws EInOutError; the old file is then untouched and the temporary gone.
void WriteFileAtomic(const std::string& path, const std::string& bytes);

// Writes what the system still holds of a file in its cache to the disk (and, where the system
// needs it, the file's name in its folder), so that a power cut cannot take it; false when the
// file cannot be opened or the disk does not take it.
bool FlushToDisk(const std::string& path);

// Gives a file a new name, replacing a file of that name; false when it could not be done.
bool RenameFile(const std::string& from, const std::string& to);

// The bytes free for this user on the volume that holds the folder; false when unknown.
bool FreeSpace(const std::string& folder, std::uint64_t& bytes);

// What tells the volume that holds a file or folder from others: the device of the file
// system here, the volume's serial number on Windows; false when it cannot be told.
bool VolumeOf(const std::string& path, std::uint64_t& id);

// Why a folder cannot be reached, in the system's own words, begun in lower case and without a
// full stop ("the network path was not found", "access is denied"; a drive letter nothing is
// mapped to for this account: "no drive Q: for this account"); "" when it can be.
std::string UnreachableReason(const std::string& folder);

// The system's text for one of its error codes (on Windows GetLastError's, on Linux errno's),
// begun in lower case and without a full stop; "error N" when the system has none.
std::string SystemErrorText(unsigned long code);

// A file read in pieces from any offset, of any size.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool Open(const std::string& path);  // false when it cannot be opened for reading
  // The same, the reads coming from the disk and not from the cache (see kUnbufferedAlignment).
  bool OpenUnbuffered(const std::string& path);
  std::uint64_t Size() const { return size_; }
  // Reads up to `count` bytes at `offset`: the number read, 0 at the end, -1 on a failure.
  long long ReadAt(std::uint64_t offset, void* buffer, std::size_t count);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
  std::uint64_t size_ = 0;
  bool unbuffered_ = false;
};

// A new file written in pieces, for a copy that must never replace anything: it is created only
// where no file of that name exists. Errors are Windows system error codes (80: it exists).
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // closes without flushing
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool CreateNew(const std::string& path, int& error);
  bool Write(const void* data, std::size_t count, int& error);  // all of it, or a failure
  bool FlushAndClose(int& error);  // the content on the disk, then closed
  void Close();

 private:
  void* handle_ = nullptr;
};

// InputFile::OpenUnbuffered reads past this machine's cache, from the disk itself; its buffers,
// offsets and counts must then be multiples of this.
const std::size_t kUnbufferedAlignment = 4096;

// Gives a file a new name only where no file of that name exists; false, with the system's
// error code, when it could not be done.
bool RenameNoReplace(const std::string& from, const std::string& to, int& error);

// ---------------------------------------------------------------------------------------------
// Locale and clock

// The elements of the user's date and time format.
struct LocaleFormats {
  std::string shortDate;  // e.g. "dd.MM.yyyy", "M/d/yyyy"
  std::string dateSeparator;
  std::string timeSeparator;
  bool hourLeadingZero = false;
  bool clock24 = true;
  std::string amDesignator, pmDesignator;
  bool designatorFirst = false;  // the AM/PM designator stands before the time
  std::vector<std::string> shortMonthNames, longMonthNames;  // 12 each
  std::vector<std::string> shortDayNames, longDayNames;      // 7 each, Sunday first
};
LocaleFormats UserLocaleFormats();

struct LocalTime {
  int year = 0, month = 0, day = 0;  // month 1..12
  int hour = 0, minute = 0, second = 0;
  int dayOfWeek = 0;  // 0 = Sunday
};
LocalTime Now();
// The local time of a moment given in seconds since 1970 (UTC).
LocalTime LocalTimeOf(std::int64_t seconds);

// Upper and lower case, and case-blind comparison, by the user's locale.
std::string UpperCase(const std::string& s);
std::string LowerCase(const std::string& s);
int CompareTextIgnoreCase(const std::string& a, const std::string& b);

// Single-byte text of the user's code page to UTF-16 and back; every byte is one UTF-16 unit
// and the round trip gives back the same bytes.
std::u16string ToWide(const std::string& s);
std::string FromWide(const std::u16string& s);

// One character (a Unicode code point) in the user's ANSI code page, strictly: false when the
// code page has no bytes of its own for it, rather than a look-alike or a "?".
bool AnsiOfCharacter(char32_t codePoint, std::string& bytes);

// Text of the user's ANSI code page as Unicode, as the system reads it (multi-byte code pages
// included), for files other programs read as UTF-8.
std::u16string UnicodeOfAnsi(const std::string& s);

// True where the ANSI code page is UTF-8 whatever the locale: the Linux package, whose file
// names, arguments and journal are UTF-8, works as a Windows system of code page 65001 does.
// False on Windows and in the POSIX build that stands in for it.
bool AnsiIsUtf8();

// ---------------------------------------------------------------------------------------------
// Start and wait

// Starts a program with a parameter text and a working folder, its window hidden, and waits for
// it to end while handling window messages; returns at once when the application terminates.
// The result is the exit code, or -1 when the start failed.
int RunAndWait(const std::string& program, const std::string& parameters,
               const std::string& folder);

// How a job's program ended.
struct RunOutcome {
  bool started = false;      // false: it could not be started (a path too long for the system
                             // is never handed to it)
  bool timedOut = false;     // it ran past its limit and was ended
  bool interrupted = false;  // the application terminated while it ran (with `endOnClose`, the
                             // program and what it started were ended first)
  int exitCode = -1;         // when it ended by itself
  bool untracked = false;    // its whole tree was asked for, but the system gave no job object:
                             // what it started was followed through the process list alone
  unsigned long startError = 0;  // why it could not be started: the system's code (see
                                 // SystemErrorText), 0 when unknown
};

// RunAndWait with a limit: a program still running after `limitMs` (0: no limit) is ended
// together with every process it started (exit code 4 on Windows; its process group killed on
// POSIX). The limit is the wait's own: no polling. With `wholeTree` the wait lasts until every
// process the program started has ended too (a job object on Windows; on POSIX the process
// group and whatever left it, which comes to us as its subreaper), within the same limit; the exit code is still the program's own.
// The application terminating meanwhile (the window closed) leaves the program to finish by
// itself; with `endOnClose` (Windows: a run nobody sees, which the scheduler stops with
// WM_CLOSE) the program and everything it started are ended first. On POSIX the service
// manager's stop ends the whole control group itself.
RunOutcome RunAndWaitLimited(const std::string& program, const std::string& parameters,
                             const std::string& folder, std::uint64_t limitMs,
                             bool wholeTree = false, bool endOnClose = false);

// ---------------------------------------------------------------------------------------------
// Processes

struct ProcessEntry {
  std::string exeFile;
  std::uint32_t usageCount = 0;
  std::uint32_t processId = 0;
  std::uint32_t defaultHeapId = 0;
  std::uint32_t moduleId = 0;
  std::uint32_t threads = 0;
  std::uint32_t parentProcessId = 0;
  std::int32_t priorityClassBase = 0;
  std::uint32_t flags = 0;
};
// The running processes; `error` (when given) is the system's code when no list could be taken
// (0 when it was).
std::vector<ProcessEntry> ProcessSnapshot(unsigned* error = nullptr);

// Ends the process with that identifier; false when it could not be opened or ended.
bool TerminateProcessById(std::uint32_t pid, std::uint32_t exitCode);

// The identifier of the calling process.
std::uint32_t CurrentProcessId();

// Whether this system runs the 1C:Enterprise 7.7 programs: Windows does; the Linux product does
// not (the POSIX build the tests use stands in for Windows and says it does).
bool Runs77Programs();

// ---------------------------------------------------------------------------------------------
// Registry

// The value names of a key under the current user's hive, opened for reading, in the order the
// registry gives them; false when the key cannot be opened (there is no registry on POSIX).
bool CurrentUserValueNames(const std::string& subkey, std::vector<std::string>& names);

// ---------------------------------------------------------------------------------------------
// Guarding the passwords

// One allow entry of a Windows file's access list.
struct AllowEntry {
  std::string sid;  // e.g. "S-1-1-0"
  std::uint32_t mask = 0;
  bool inheritOnly = false;  // applies to what is created below, not to the file itself
};

// Who may read a file, as the system keeps it.
struct FileAccess {
  bool known = false;  // false: it could not be read
  bool windows = false;
  // Windows: the access list's allow entries (none at all: `nullDacl`) and the SID of the
  // machine's domain ("" when it is in none).
  bool nullDacl = false;
  std::vector<AllowEntry> allowed;
  std::string domainSid;
  // Windows: the SID of the account this program runs as.
  std::string userSid;
  // POSIX: the file's mode and the name of its group; its owner's name when the owner is
  // neither this account nor root (who may change it, whatever its mode).
  unsigned mode = 0;
  std::string groupName;
  bool foreignOwner = false;
  std::string ownerName;
};
FileAccess ReadAccess(const std::string& path);

// What a file's own name is, not following it where it leads: for an unload, which must be a
// file of its own and of this account.
struct FileIdentity {
  bool exists = false;     // something has that name (a link that leads nowhere included)
  bool regular = false;    // a plain file, not a link (POSIX) or a reparse point (Windows)
  std::uint32_t links = 0; // the names the file has
  bool ownerKnown = false; // POSIX: the owner was read (Windows: not judged)
  bool ownedByUs = false;  // the owner is the account this program runs as
  std::string owner;       // its name (or number) when it is another's
};
FileIdentity IdentifyFile(const std::string& path);

// The name the system gives an account or group by its SID; "" when unknown (always on POSIX).
std::string AccountName(const std::string& sid);

// The Windows data protection API, in memory only: a blob opened by this account on this
// computer (user or machine scope), and a secret made into one, for this account or for any of
// this computer. False when it cannot be done; `available` false where the system has no such
// protection (POSIX).
bool UnprotectData(const std::string& blob, std::string& plain, bool& available);
bool ProtectData(const std::string& plain, bool machine, std::string& blob, bool& available);

// Bytes from the system's cryptographic generator (CryptGenRandom, getrandom); false when it
// gives none, and then nothing may be made from them.
bool RandomBytes(void* data, std::size_t size);

// A line typed at the console without showing it, after the prompt on standard error; when
// standard input is no console, its next line as it comes. In UTF-8 (piped bytes that are not
// UTF-8 are taken in the ANSI code page); false when the input has ended.
bool ReadHiddenLine(const std::string& prompt, std::string& utf8);
// The network

// The computer's name, in the ANSI code page ("" when the system gives none).
std::string ComputerName();

// One HTTP request and how it ended. Certificates are always verified; a redirect is followed
// only from http to http(s) or https to https. NotSent: the request could not be made as asked
// (an address the system cannot read, an option the library does not take); no retry mends it.
// Tls: the secure channel could not be set up at all (no TLS version or cipher both ends speak).
enum class HttpError { None, CannotConnect, TimedOut, Certificate, Redirect, NotSent, Tls, Other };
struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;     // http:// or https://, already encoded
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  std::uint64_t limitMs = 30000;     // the whole request, from connecting to the answer
  std::uint64_t delayMs = 0;         // a pause before it (a retry's), the window still served
};
struct HttpResult {
  HttpError error = HttpError::None;
  int status = 0;       // the answer's status code when error is None
  std::string detail;   // the system's code or text for Other and NotSent, for the log
};
// Sends the request on a thread of its own and waits for it while handling window messages;
// the window being closed does not cut it short.
HttpResult SendHttp(const HttpRequest& request);

// ---------------------------------------------------------------------------------------------
// HTTP exchanges of the uploads: any method, bodies streamed both ways

// How an exchange ended before (or instead of) an answer.
enum class NetError {
  None,           // an answer came: see `status`
  CannotConnect,  // no connection (nothing listening, the name not resolved, refused)
  TimedOut,       // `limitMs` ran out, the transfer stalled or the answer was not begun in time
  Certificate,    // the server's certificate is not trusted (never overridden)
  Tls,            // no secure channel at all (no TLS version or cipher both ends speak)
  Dropped,        // the connection broke, or the server answered nothing
  Interrupted,    // the window was closed (with `stopOnClose`) or `cancelled` said so
  Source,         // `readBody` failed or gave fewer bytes than `bodyLength`
  Sink,           // `sink` refused a piece of the answer's body
  Other           // anything else; `detail` has the system's code
};

// Which credentials go to the server, and how (the WebDAV uploads need them).
enum class HttpAuth {
  None,   // none: an answer 401 comes back as it is
  Basic,  // Basic with the first request, without waiting to be asked
  Any,    // as the server asks: Basic, Digest, NTLM or Negotiate, the strongest it offers
  AnySafe // as Any, but never Basic (which shows the password to whoever sees the traffic)
};

// One request. The window is served while it runs (it runs on a thread of its own).
struct HttpExchange {
  std::string method;  // any token: GET, PUT, POST, HEAD, DELETE, PROPFIND, MOVE, ...
  std::string url;     // http:// or https://, already percent-encoded (plain ASCII)
  // "Name: value", sent as given. Content-Length is the exchange's own: never give it.
  std::vector<std::string> headers;

  // The body: `body` as it is, or, with `streamed`, `bodyLength` bytes read through `readBody`
  // in blocks of at most `blockSize` (any length, 4 GB and more included).
  std::string body;
  bool streamed = false;
  std::uint64_t bodyLength = 0;
  std::size_t blockSize = 1u << 20;
  // Up to `count` bytes of the body from `offset` (counted from the body's start): the number
  // read (0 only past the end), -1 on a failure. Runs on the exchange's thread, never at the
  // same time as another of its calls and never after Exchange returned; it may be asked for
  // the same offsets again (a body sent once more after an authentication challenge).
  std::function<long long(std::uint64_t offset, void* buffer, std::size_t count)> readBody;

  // The answer's body: each piece given to `sink` as it arrives (on the exchange's thread, under
  // the same rules as `readBody`; false abandons the exchange with Sink), or without `sink`
  // kept in HttpAnswer::body up to `keepLimit` bytes (the rest dropped, `truncated` set).
  std::function<bool(const void* data, std::size_t size)> sink;
  std::size_t keepLimit = 1u << 20;

  // On the calling thread, about ten times a second while the exchange runs: bytes of the
  // body sent and of the answer received so far.
  std::function<void(std::uint64_t sent, std::uint64_t received)> progress;
  // On the calling thread as often: true ends the exchange (Interrupted).
  std::function<bool()> cancelled;
  // The window being closed ends it (Interrupted). Off for the few requests that tidy up
  // after an interruption (an abort, a removal), which then keep a short `limitMs`.
  bool stopOnClose = true;

  std::uint64_t limitMs = 30000;  // the whole exchange, from connecting to the answer's end
  // While a body is being sent or received, fewer than `leastRate` bytes a second over this
  // long is a stall: TimedOut (0: no such limit). A trickle does not hold the exchange.
  std::uint64_t idleMs = 0;
  std::uint64_t leastRate = 1024;
  // Once the request is sent whole, the wait for the answer's first byte (the server may work
  // on a whole body before it answers): at most this long (0: `idleMs`).
  std::uint64_t answerMs = 0;

  // On the exchange's own thread, before anything is sent, under the same rules as
  // `readBody`: may fill in the request (headers made from the body, such as its digests and a
  // signature over them); false abandons the exchange with Source.
  std::function<bool(HttpExchange& request)> prepare;

  // Credentials (never logged): sent only as `auth` says.
  HttpAuth auth = HttpAuth::None;
  std::string user, password;
};

struct HttpAnswer {
  NetError error = NetError::None;
  int status = 0;      // the final answer's status code when error is None
  std::string detail;  // the system's code or text, for Other and Dropped
  // The final answer's header lines, names as the server wrote them, values trimmed.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // without `sink`: the answer's body, up to `keepLimit`
  bool truncated = false;
  std::uint64_t sent = 0;  // bytes of the request body sent

  // The first header of that name (letter case ignored), "" when absent.
  std::string Header(const std::string& name) const;
};

// Whether a request body of 4 GiB or more can be sent (XP and Server 2003 cannot: their WinHTTP
// has no way to give such a length).
bool LargeRequestBodies();

// Sends the request, certificates always verified and redirects never followed (a 3xx comes
// back as it is), and waits for the whole answer while handling window messages. An answer
// the server gives before it has read the whole body (a proxy's 413) is the answer. No proxy
// is used for this computer's loopback (127.0.0.1, localhost, [::1]).
HttpAnswer Exchange(const HttpExchange& request);

// A lock between threads: what several requests at once share (the source of their bodies).
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void Enter();
  void Leave();

 private:
  void* impl_;
};

// Several requests at once, each on a thread and a connection of its own (their callbacks on
// their own threads as above; `progress` of each on the calling thread), waiting for all;
// the window being closed or any `cancelled` ends them all.
std::vector<HttpAnswer> ExchangeAll(const std::vector<HttpExchange>& requests);

// Waits that long while handling window messages (a pause between two tries); false, at once,
// when the application terminates meanwhile.
bool WaitServing(std::uint64_t ms);

// ---------------------------------------------------------------------------------------------
// The system's event log

enum class EventKind { Information, Warning, Error };

// Makes this executable the registered source of that name in the Application log (its message
// table gives Event Viewer the text); left alone when it already is. "" when done, else why not
// ("access denied", "error 1234"). Nothing to register on POSIX.
std::string EventLogRegister(const std::string& source);

// One event of that source with the given identifier and text (UTF-8): the Application log on
// Windows, syslog on POSIX. "" when it was handed over, else why not.
std::string EventLogReport(const std::string& source, EventKind kind, unsigned id,
                           const std::string& utf8Text);

}  // namespace platform
