#include "platform/linux/systemd_camera_component_launcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-journal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "platform/linux/xdg_login_item_service.hpp"
#include "platform/linux/xdg_paths.hpp"
#include "platform/login_item_service.hpp"

namespace tessavue {
namespace {

constexpr const char* systemdService = "org.freedesktop.systemd1";
constexpr const char* systemdPath = "/org/freedesktop/systemd1";
constexpr const char* systemdManager = "org.freedesktop.systemd1.Manager";
constexpr const char* systemdUnit = "org.freedesktop.systemd1.Unit";
constexpr const char* systemdServiceInterface = "org.freedesktop.systemd1.Service";
constexpr const char* pipeWireUnit = "pipewire.service";
constexpr std::uint64_t callTimeoutMicroseconds = 10'000'000;
// Between two looks at a component that has not answered yet.
constexpr int answerProbeMilliseconds = 200;
// The part of a component's standard error that is read for its reason: its last line is in it.
constexpr std::size_t reasonTailBytes = 4096;
constexpr std::size_t maximumReasonLength = 300;

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusPointer = std::unique_ptr<sd_bus, BusDeleter>;
using MessagePointer = std::unique_ptr<sd_bus_message, MessageDeleter>;

class BusError {
 public:
  ~BusError() { sd_bus_error_free(&error); }
  std::string text(int result) const {
    return error.message ? std::string(error.message) : std::string(std::strerror(-result));
  }
  sd_bus_error error{nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL, without its C99 literal
};

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd; }
  void reset(int next = -1) {
    if (fd >= 0) ::close(fd);
    fd = next;
  }

 private:
  int fd;
};

std::uint64_t monotonicMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

void pause(int milliseconds) { ::usleep(static_cast<useconds_t>(milliseconds) * 1000u); }

BusPointer openUserBus(const std::optional<std::string>& address) {
  sd_bus* bus = nullptr;
  if (!address) {
    if (sd_bus_open_user(&bus) < 0) return nullptr;
    BusPointer owned(bus);
    sd_bus_set_method_call_timeout(bus, callTimeoutMicroseconds);
    return owned;
  }
  if (sd_bus_new(&bus) < 0) return nullptr;
  BusPointer owned(bus);
  if (sd_bus_set_address(bus, address->c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    return nullptr;
  }
  sd_bus_set_method_call_timeout(bus, callTimeoutMicroseconds);
  return owned;
}

// No manager on this bus, or the bus tried to start one and could not (a session bus without
// systemd still carries its activation file).
bool noManager(const sd_bus_error& error) {
  const char* name = error.name ? error.name : "";
  return sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.ServiceUnknown") ||
         sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.NameHasNoOwner") ||
         sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.UnknownObject") ||
         std::strncmp(name, "org.freedesktop.DBus.Error.Spawn.", 33) == 0;
}

// A unit's object path (loading it when needed); none when the call failed.
std::optional<std::string> unitPath(sd_bus* bus, const char* unit, BusError& error) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_call_method(bus, systemdService, systemdPath, systemdManager, "LoadUnit", &error.error,
                         &raw, "s", unit) < 0) {
    return std::nullopt;
  }
  const MessagePointer reply(raw);
  const char* path = nullptr;
  if (sd_bus_message_read(reply.get(), "o", &path) < 0 || !path) return std::nullopt;
  return std::string(path);
}

std::string unitString(sd_bus* bus, const std::string& path, const char* interface,
                       const char* property) {
  BusError error;
  char* value = nullptr;
  if (sd_bus_get_property_string(bus, systemdService, path.c_str(), interface, property,
                                 &error.error, &value) < 0 ||
      !value) {
    return {};
  }
  std::string text(value);
  std::free(value);
  return text;
}

template <typename Value>
Value unitTrivial(sd_bus* bus, const std::string& path, const char* interface, const char* property,
                  char type) {
  BusError error;
  Value value{};
  sd_bus_get_property_trivial(bus, systemdService, path.c_str(), interface, property, &error.error,
                              type, &value);
  return value;
}

// Whether the unit has a job queued or running (a start that is not over yet).
bool unitHasJob(sd_bus* bus, const std::string& path) {
  BusError error;
  sd_bus_message* raw = nullptr;
  if (sd_bus_get_property(bus, systemdService, path.c_str(), systemdUnit, "Job", &error.error, &raw,
                          "(uo)") < 0) {
    return false;
  }
  const MessagePointer reply(raw);
  std::uint32_t id = 0;
  const char* job = nullptr;
  if (sd_bus_message_read(reply.get(), "(uo)", &id, &job) < 0) return false;
  return id != 0;
}

int callManager(sd_bus* bus, const char* member, BusError& error, const char* types, ...) {
  sd_bus_message* raw = nullptr;
  if (int result = sd_bus_message_new_method_call(bus, &raw, systemdService, systemdPath,
                                                  systemdManager, member);
      result < 0) {
    return result;
  }
  const MessagePointer call(raw);
  if (types && *types) {
    va_list arguments;
    va_start(arguments, types);
    const int result = sd_bus_message_appendv(call.get(), types, arguments);
    va_end(arguments);
    if (result < 0) return result;
  }
  sd_bus_message* reply = nullptr;
  const int result = sd_bus_call(bus, call.get(), 0, &error.error, &reply);
  sd_bus_message_unref(reply);
  return result;
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The reason a component gave: its last non-empty line, without its program-name prefix,
// shortened to a sentence's length.
std::optional<std::string> reasonFromLine(std::string line) {
  line = trimmed(std::move(line));
  if (line.empty()) return std::nullopt;
  const std::string prefix = std::string(SystemdCameraComponentLauncher::componentFileName) + ": ";
  if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  if (line.size() > maximumReasonLength) line = line.substr(0, maximumReasonLength) + "…";
  if (line.back() != '.' && line.back() != '!' && line.back() != '?') line += '.';
  return line;
}

std::optional<std::string> lastLine(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0) {
    const auto start = text.rfind('\n', end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    if (auto reason = reasonFromLine(text.substr(from, end - from))) return reason;
    if (start == std::string::npos) break;
    end = start;
  }
  return std::nullopt;
}

// The last line the unit's processes logged since `sinceRealtime` (microseconds), if the user's
// journal holds any.
std::optional<std::string> journalReason(std::uint64_t sinceRealtime) {
  sd_journal* raw = nullptr;
  if (sd_journal_open(&raw, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_CURRENT_USER) < 0) {
    return std::nullopt;
  }
  const std::unique_ptr<sd_journal, decltype(&sd_journal_close)> journal(raw, sd_journal_close);
  const std::string match =
      std::string("_SYSTEMD_USER_UNIT=") + SystemdCameraComponentLauncher::unitName;
  if (sd_journal_add_match(journal.get(), match.data(), match.size()) < 0 ||
      sd_journal_seek_tail(journal.get()) < 0) {
    return std::nullopt;
  }
  // A few of the newest entries are enough: the reason is the component's last word.
  for (int looked = 0; looked < 20 && sd_journal_previous(journal.get()) > 0; ++looked) {
    std::uint64_t when = 0;
    if (sd_journal_get_realtime_usec(journal.get(), &when) < 0 || when < sinceRealtime) break;
    const void* data = nullptr;
    std::size_t length = 0;
    if (sd_journal_get_data(journal.get(), "MESSAGE", &data, &length) < 0) continue;
    std::string field(static_cast<const char*>(data), length);
    if (auto reason = reasonFromLine(field.substr(field.find('=') + 1))) return reason;
  }
  return std::nullopt;
}

std::uint64_t realtimeMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

std::string didNotAnswerText(std::chrono::milliseconds timeout) {
  const auto seconds = (timeout.count() + 999) / 1000;
  return "The camera component did not answer within " + std::to_string(seconds) +
         (seconds == 1 ? " second." : " seconds.");
}

// What the user manager did with the component: running and answering, or why not. Unreachable
// when there is no manager to ask.
struct ManagerAnswer {
  // False sends launch() on to startChild(); with true, an empty failure means started.
  bool reachable = false;
  std::optional<std::string> failure;
};

}  // namespace

std::string SystemdCameraComponentLauncher::unitCommandWord(const std::string& path) {
  // Inside double quotes systemd takes C escapes, and % starts a specifier unless doubled.
  // Control characters are written as \xHH (NUL cannot be, and cannot be in a path). The program's
  // path is never searched for variables ($$ would stay doubled in it), so $ stays as it is.
  std::string word = "\"";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      word += escaped;
      continue;
    }
    switch (c) {
      case '\\':
        word += "\\\\";
        break;
      case '"':
        word += "\\\"";
        break;
      case '%':
        word += "%%";
        break;
      default:
        word += c;
    }
  }
  word += '"';
  return word;
}

std::string SystemdCameraComponentLauncher::unitFile(const std::filesystem::path& component,
                                                     bool boundToPipeWire) {
  const std::string& path = component.native();
  if (path.empty() || path.front() != '/') {
    throw std::invalid_argument("The camera component's location is not an absolute path.");
  }
  std::string text =
      "[Unit]\n"
      "Description=Quenby Arc Camera\n";
  if (boundToPipeWire) {
    // The camera is a PipeWire node: it starts after PipeWire (starting it if needed), restarts
    // and stops with it, and starts again whenever PipeWire does (PipeWire's service wants this
    // one, see below). When PipeWire ends by itself the component ends with a failure and is
    // restarted.
    text +=
        "After=pipewire.service\n"
        "Wants=pipewire.service\n"
        "PartOf=pipewire.service\n";
  }
  // Restarted every 2 s while it fails, for at most a minute of failures.
  text +=
      "StartLimitIntervalSec=60\n"
      "StartLimitBurst=30\n";
  text +=
      "\n"
      "[Service]\n"
      "ExecStart=" +
      unitCommandWord(path) +
      "\n"
      "Restart=on-failure\n"
      "RestartSec=2\n"
      "\n"
      "[Install]\n";
  // default.target is reached at every login, also on desktops that never start
  // graphical-session.target.
  text +=
      boundToPipeWire ? "WantedBy=default.target pipewire.service\n" : "WantedBy=default.target\n";
  return text;
}

namespace {

// Installs, enables and (re)starts the unit, then waits for the component to answer.
ManagerAnswer startUnit(const SystemdCameraComponentLauncher::Options& options,
                        const std::filesystem::path& configFolder, const std::string& program,
                        const std::function<std::optional<std::string>()>& removeAll) {
  const BusPointer bus = openUserBus(options.userBusAddress);
  if (!bus) return {};
  BusError probe;
  const auto pipeWirePath = unitPath(bus.get(), pipeWireUnit, probe);
  if (!pipeWirePath) {
    if (noManager(probe.error)) return {};
    return {true, "The user's service manager could not be asked (" + probe.text(-EIO) + ")."};
  }
  const bool boundToPipeWire =
      unitString(bus.get(), *pipeWirePath, systemdUnit, "LoadState") == "loaded";

  std::string contents;
  try {
    contents = SystemdCameraComponentLauncher::unitFile(program, boundToPipeWire);
  } catch (const std::invalid_argument& error) {
    return {true, std::string(error.what())};
  }
  const auto unitFilePath =
      configFolder / "systemd" / "user" / SystemdCameraComponentLauncher::unitName;
  if (auto failure = xdg::writeFileAtomically(unitFilePath, contents, 0644)) {
    return {true, "The camera service could not be saved (" + *failure + ")."};
  }
  // One way of starting at login: an autostart entry of an earlier activation would start a
  // second copy.
  std::error_code ignored;
  std::filesystem::remove(
      configFolder / "autostart" / SystemdCameraComponentLauncher::autostartFileName, ignored);

  const char* unit = SystemdCameraComponentLauncher::unitName;
  const std::uint64_t startedAt = monotonicMicroseconds();
  const std::uint64_t startedAtRealtime = realtimeMicroseconds();
  BusError error;
  int result = callManager(bus.get(), "Reload", error, "");
  if (result >= 0) {
    result = callManager(bus.get(), "EnableUnitFiles", error, "asbb", 1, unit, 0, 1);
  }
  if (result >= 0) {
    BusError notFailed;
    callManager(bus.get(), "ResetFailedUnit", notFailed, "s", unit);
    // A restart also replaces an older component that still runs.
    result = callManager(bus.get(), "RestartUnit", error, "ss", unit, "replace");
  }
  if (result < 0) {
    const std::string text = error.text(result);
    removeAll();
    return {true, "The camera service could not be started (" + text + ")."};
  }
  if (!options.answers) return {true, std::nullopt};

  BusError pathError;
  const auto path = unitPath(bus.get(), unit, pathError);
  const auto deadline = std::chrono::steady_clock::now() + options.answerTimeout;
  std::optional<std::string> failure;
  for (;;) {
    if (options.answers(answerProbeMilliseconds)) return {true, std::nullopt};
    if (path) {
      const std::string active = unitString(bus.get(), *path, systemdUnit, "ActiveState");
      const std::string sub = unitString(bus.get(), *path, systemdUnit, "SubState");
      const auto mainStart = unitTrivial<std::uint64_t>(bus.get(), *path, systemdServiceInterface,
                                                        "ExecMainStartTimestampMonotonic", 't');
      const bool ended = active == "failed" || sub == "auto-restart" ||
                         (active == "inactive" && !unitHasJob(bus.get(), *path));
      if (ended && mainStart < startedAt) {
        // It never ran: a unit it depends on could not be started.
        failure = boundToPipeWire ? "PipeWire, which the camera needs, could not be started."
                                  : "The camera service could not be started.";
      } else if (ended) {
        // The journal may take a moment to store the component's last line.
        pause(answerProbeMilliseconds);
        failure = journalReason(startedAtRealtime);
        if (!failure) {
          const int code = unitTrivial<std::int32_t>(bus.get(), *path, systemdServiceInterface,
                                                     "ExecMainCode", 'i');
          const int status = unitTrivial<std::int32_t>(bus.get(), *path, systemdServiceInterface,
                                                       "ExecMainStatus", 'i');
          failure =
              code == CLD_EXITED
                  ? "The camera component ended with status " + std::to_string(status) + "."
                  : "The camera component was ended by signal " + std::to_string(status) + ".";
        }
      }
      if (ended) {
        break;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      failure = didNotAnswerText(options.answerTimeout);
      break;
    }
    pause(answerProbeMilliseconds / 2);
  }
  // A component that cannot start would only be retried at every login and PipeWire restart.
  removeAll();
  return {true, failure};
}

bool processEnded(int pidfd, pid_t pid) {
  if (pidfd >= 0) {
    pollfd waiter{pidfd, POLLIN, 0};
    return ::poll(&waiter, 1, 0) > 0;
  }
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::string readTail(int fd) {
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size <= 0) return {};
  const off_t from =
      size > static_cast<off_t>(reasonTailBytes) ? size - static_cast<off_t>(reasonTailBytes) : 0;
  std::string text(static_cast<std::size_t>(size - from), '\0');
  const ssize_t got = ::pread(fd, text.data(), text.size(), from);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

// Runs `program` detached from this process (its own session, reaped by init), its standard
// error in a memory file that is read for its reason should it end before it answers.
std::optional<std::string> startChild(const SystemdCameraComponentLauncher::Options& options,
                                      const std::string& program) {
  Descriptor errors(::memfd_create("tessavue-camera-errors", MFD_CLOEXEC));
  if (errors.get() < 0) return std::string(std::strerror(errno));
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::string(std::strerror(errno));
  Descriptor reportRead(report[0]);
  Descriptor reportWrite(report[1]);
  std::string argument = program;
  char* argv[] = {argument.data(), nullptr};
  const int errorsFd = errors.get();
  const int reportFd = reportWrite.get();
  const pid_t child = ::fork();
  if (child < 0) return std::string(std::strerror(errno));
  if (child == 0) {
    // Only async-signal-safe calls until exec: this process may have other threads.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
      if (grandchild > 0) {
        [[maybe_unused]] const auto written = ::write(reportFd, &grandchild, sizeof grandchild);
      }
      ::_exit(grandchild < 0 ? 1 : 0);
    }
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      ::dup2(devNull, STDIN_FILENO);
      ::dup2(devNull, STDOUT_FILENO);
    }
    ::dup2(errorsFd, STDERR_FILENO);
    ::execv(argv[0], argv);
    const int code = errno;
    [[maybe_unused]] const auto written = ::write(reportFd, &code, sizeof code);
    ::_exit(127);
  }
  reportWrite.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t started = -1;
  ssize_t got;
  while ((got = ::read(reportRead.get(), &started, sizeof started)) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof started) || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::string("The camera component could not be started.");
  }
  // Open before the component can end: a descriptor that says when exactly this process is gone.
  Descriptor process(static_cast<int>(::syscall(SYS_pidfd_open, started, 0)));
  int code = 0;
  while ((got = ::read(reportRead.get(), &code, sizeof code)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof code)) return std::string(std::strerror(code));
  if (!options.answers) return std::nullopt;

  const auto deadline = std::chrono::steady_clock::now() + options.answerTimeout;
  for (;;) {
    if (options.answers(answerProbeMilliseconds)) return std::nullopt;
    if (processEnded(process.get(), started)) {
      if (auto reason = lastLine(readTail(errors.get()))) return reason;
      return std::string("The camera component ended before it answered.");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      if (!processEnded(process.get(), started)) ::kill(started, SIGTERM);
      return didNotAnswerText(options.answerTimeout);
    }
    pause(answerProbeMilliseconds / 2);
  }
}

// Where no manager runs: the desktop's autostart entry, and the component started now unless a
// copy already answers.
std::optional<std::string> startWithAutostart(
    const SystemdCameraComponentLauncher::Options& options,
    const std::filesystem::path& configFolder, const std::string& program) {
  std::string exec;
  try {
    exec = desktopEntryExec(program);
  } catch (const LoginItemError&) {
    return std::string("The camera component's location cannot be written into a startup entry.");
  }
  const auto entry = configFolder / "autostart" / SystemdCameraComponentLauncher::autostartFileName;
  const std::string contents =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Quenby Arc Camera\n"
      "Exec=" +
      exec +
      "\n"
      "NoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n";
  if (auto failure = xdg::writeFileAtomically(entry, contents, 0644)) {
    return "The camera's startup entry could not be saved (" + *failure + ").";
  }
  if (options.answers && options.answers(0)) return std::nullopt;
  auto failure = startChild(options, program);
  if (failure) {
    std::error_code ignored;
    std::filesystem::remove(entry, ignored);
  }
  return failure;
}

}  // namespace

SystemdCameraComponentLauncher::SystemdCameraComponentLauncher(Options options)
    : options(std::move(options)) {}

SystemdCameraComponentLauncher::~SystemdCameraComponentLauncher() {
  // The threads are moved out under the lock and joined after it is released. Destroying the
  // launcher from inside a completion would make a worker join itself.
  std::vector<std::thread> running;
  {
    const std::scoped_lock guard(lock);
    running.swap(workers);
  }
  for (auto& worker : running) worker.join();
}

std::filesystem::path SystemdCameraComponentLauncher::configFolder() const {
  return options.configHome ? *options.configHome : xdg::configHome();
}

std::optional<std::filesystem::path> SystemdCameraComponentLauncher::installedComponent() {
  std::error_code error;
  std::filesystem::path component;
  if (options.component) {
    component = *options.component;
  } else {
    // If the running file was replaced, the link reads like "/opt/app/name (deleted)", but its
    // parent folder is still right.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    component = program.parent_path() / componentFileName;
  }
  if (!component.is_absolute() || !std::filesystem::is_regular_file(component, error) ||
      access(component.c_str(), X_OK) != 0) {
    return std::nullopt;
  }
  return component;
}

void SystemdCameraComponentLauncher::launch(const std::filesystem::path& component,
                                            Completion done) {
  // The bus calls, the start and the wait for an answer take a moment; the main thread does not
  // wait for them.
  const std::scoped_lock guard(lock);
  workers.emplace_back([this, program = component.string(), done = std::move(done)] {
    const ManagerAnswer answer =
        startUnit(options, configFolder(), program, [this] { return remove(); });
    done(answer.reachable ? answer.failure : startWithAutostart(options, configFolder(), program));
  });
}

std::optional<std::string> SystemdCameraComponentLauncher::remove() {
  std::optional<std::string> failure;
  std::error_code error;
  const auto folder = configFolder();
  std::filesystem::remove(folder / "autostart" / autostartFileName, error);
  if (error) failure = "The camera's startup entry could not be removed (" + error.message() + ").";
  const BusPointer bus = openUserBus(options.userBusAddress);
  BusError ignored;
  if (bus) {
    callManager(bus.get(), "StopUnit", ignored, "ss", unitName, "replace");
    callManager(bus.get(), "DisableUnitFiles", ignored, "asb", 1, unitName, 0);
  }
  std::filesystem::remove(folder / "systemd" / "user" / unitName, error);
  if (error && !failure) {
    failure = "The camera service could not be removed (" + error.message() + ").";
  }
  if (bus) {
    callManager(bus.get(), "Reload", ignored, "");
    callManager(bus.get(), "ResetFailedUnit", ignored, "s", unitName);
  }
  return failure;
}

}  // namespace tessavue
