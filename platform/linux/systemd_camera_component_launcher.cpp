/*
 * Checks that the component's program is there and starts it on a worker thread, first by asking
 * the user's systemd manager for a transient unit, then, if no manager can be reached, by forking
 * twice and executing it. A refusal from the manager is final: it goes to the completion as text
 * and no child is started. The completion runs on the worker thread, and the destructor waits for
 * it.
 */
#include "platform/linux/systemd_camera_component_launcher.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace tessavue {
namespace {

constexpr const char* systemdService = "org.freedesktop.systemd1";
constexpr const char* systemdPath = "/org/freedesktop/systemd1";
constexpr const char* systemdManager = "org.freedesktop.systemd1.Manager";
constexpr std::uint64_t callTimeoutMicroseconds = 10'000'000;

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
  sd_bus_error error{nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL, without its C99 literal
};

BusPointer openUserBus(const std::optional<std::string>& address) {
  sd_bus* bus = nullptr;
  if (!address) {
    if (sd_bus_open_user(&bus) < 0) return nullptr;
    return BusPointer(bus);
  }
  if (sd_bus_new(&bus) < 0) return nullptr;
  BusPointer owned(bus);
  // A bus client says Hello to the broker on start, without which a message bus accepts no other
  // calls.
  if (sd_bus_set_address(bus, address->c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    return nullptr;
  }
  return owned;
}

// The outcome of asking the user manager: started, refused with a description, or no manager to
// ask (then the component runs as a child instead).
struct ManagerAnswer {
  // False sends launch() on to startChild(); with true, an empty failure means started.
  bool reachable = false;
  std::optional<std::string> failure;
};

// Writes the property argument of StartTransientUnit, an array of name and value pairs. Containers
// close in the reverse order of opening, and the first negative result is passed back with the
// message left incomplete.
int appendProperties(sd_bus_message* message, const std::string& program) {
  int result = sd_bus_message_open_container(message, 'a', "(sv)");
  if (result < 0) return result;
  if ((result = sd_bus_message_append(message, "(sv)", "Description", "s", "Quenby Arc Camera")) <
      0) {
    return result;
  }
  // A unit that failed is forgotten, so the next activation can start it again.
  if ((result = sd_bus_message_append(message, "(sv)", "CollectMode", "s", "inactive-or-failed")) <
      0) {
    return result;
  }
  // ExecStart is an array of commands, each a path, an argument list and a flag. The path appears
  // twice because the argument list starts with argv[0].
  if ((result = sd_bus_message_open_container(message, 'r', "sv")) < 0 ||
      (result = sd_bus_message_append(message, "s", "ExecStart")) < 0 ||
      (result = sd_bus_message_open_container(message, 'v', "a(sasb)")) < 0 ||
      (result = sd_bus_message_open_container(message, 'a', "(sasb)")) < 0 ||
      (result = sd_bus_message_open_container(message, 'r', "sasb")) < 0 ||
      (result = sd_bus_message_append(message, "s", program.c_str())) < 0 ||
      (result = sd_bus_message_append(message, "as", 1, program.c_str())) < 0 ||
      (result = sd_bus_message_append(message, "b", 0)) < 0) {
    return result;
  }
  // Closes the command struct, the command array, the variant and the property struct; the last
  // close below ends the property array.
  for (int level = 0; level < 4; ++level) {
    if ((result = sd_bus_message_close_container(message)) < 0) return result;
  }
  return sd_bus_message_close_container(message);
}

ManagerAnswer startUnit(const std::optional<std::string>& address, const std::string& program) {
  const BusPointer bus = openUserBus(address);
  if (!bus) return {};
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus.get(), &raw, systemdService, systemdPath, systemdManager,
                                     "StartTransientUnit") < 0) {
    return {};
  }
  const MessagePointer call(raw);
  if (sd_bus_message_append(call.get(), "ss", SystemdCameraComponentLauncher::unitName, "fail") <
          0 ||
      appendProperties(call.get(), program) < 0 ||
      sd_bus_message_append(call.get(), "a(sa(sv))", 0) < 0) {
    return {true, "The camera component's start request could not be made."};
  }
  BusError error;
  sd_bus_message* reply = nullptr;
  const int result =
      sd_bus_call(bus.get(), call.get(), callTimeoutMicroseconds, &error.error, &reply);
  sd_bus_message_unref(reply);
  // Success means that the manager queued the start job; the program itself may still fail
  // afterwards.
  if (result >= 0) return {true, std::nullopt};
  const char* name = error.error.name ? error.error.name : "";
  // No manager on this bus, or the bus tried to start one and could not (a session bus without
  // systemd still carries its activation file).
  if (sd_bus_error_has_name(&error.error, "org.freedesktop.DBus.Error.ServiceUnknown") ||
      sd_bus_error_has_name(&error.error, "org.freedesktop.DBus.Error.NameHasNoOwner") ||
      std::strncmp(name, "org.freedesktop.DBus.Error.Spawn.", 33) == 0) {
    return {};
  }
  // Failed units are collected, so an existing unit is one that runs: nothing more to do.
  if (std::strcmp(name, "org.freedesktop.systemd1.UnitExists") == 0) return {true, std::nullopt};
  // Other errors, a timeout included, end here as the manager's answer: no child is started next
  // to a unit that may yet run.
  return {true, std::string(error.error.message ? error.error.message : std::strerror(-result))};
}

// Runs `program` detached from this process (its own session, reaped by init) and reports
// whether it could be executed.
std::optional<std::string> startChild(const std::string& program) {
  int report[2];
  // Both ends close on exec. A successful execv therefore shows up as end of file at the reader,
  // and a failed one as the errno value written below.
  if (pipe2(report, O_CLOEXEC) != 0) return std::string(std::strerror(errno));
  std::string argument = program;
  char* argv[] = {argument.data(), nullptr};
  const pid_t child = fork();
  if (child < 0) {
    const int code = errno;
    close(report[0]);
    close(report[1]);
    return std::string(std::strerror(code));
  }
  if (child == 0) {
    // Only async-signal-safe calls until exec: this process may have other threads.
    setsid();
    const pid_t grandchild = fork();
    // The middle process leaves at once, which orphans the grandchild; its exit code tells whether
    // the second fork worked.
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      dup2(devNull, STDIN_FILENO);
      dup2(devNull, STDOUT_FILENO);
    }
    execv(argv[0], argv);
    const int code = errno;
    [[maybe_unused]] const auto written = write(report[1], &code, sizeof code);
    _exit(127);
  }
  // Without this the read below would never see end of file, since this process would hold a write
  // end itself.
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int code = 0;
  ssize_t got;
  while ((got = read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  // A whole int means execv failed, for example with ENOENT for a program removed in the meantime.
  // Nothing read means it succeeded or was never reached, which the exit status tells apart.
  if (got == static_cast<ssize_t>(sizeof code)) return std::string(std::strerror(code));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::string("The camera component could not be started.");
  }
  return std::nullopt;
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
  // The bus call and the start can take a moment; the main thread does not wait for them.
  const std::scoped_lock guard(lock);
  // The worker has its own copies and does not touch the launcher. Its thread object stays in the
  // list until the destructor.
  workers.emplace_back(
      [address = options.userBusAddress, program = component.string(), done = std::move(done)] {
        const ManagerAnswer answer = startUnit(address, program);
        done(answer.reachable ? answer.failure : startChild(program));
      });
}

}  // namespace tessavue
