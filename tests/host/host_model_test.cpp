/*
 * Drives the host model against fake services and checks what it publishes, what it asks of the
 * host, and when it starts or stops capture. A test acts in two ways: it calls the model as the
 * window would, or it fires a callback that the model installed in a fake. A callback fired
 * straight through h.host().callbacks is only queued, so h.drain() has to run before the result is
 * read. Time moves only when a test advances h.mainQueue. Several tests are tables whose rows run
 * on a fresh Harness, so counters and errors cannot carry over from one row to the next.
 */
#include "app/host/host_model.hpp"

#include <gtest/gtest.h>

#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <string>
#include <vector>

#include "common/date.hpp"
#include "tests/host/host_model_fakes.hpp"

namespace tessavue::testing {
namespace {

using Outcome = CaptureStartResult::Outcome;

// The session most tests follow. The parse result is dereferenced unchecked, so the text must
// remain a valid UUID. Tests that need a second phone take Uuid::random().
const Uuid phone = *Uuid::parse("11111111-2222-4333-8444-555555555555");

// MARK: Start-up

TEST(HostModelStartup, CreatesServicesInOrderAndStartsHostingOnTheNextTurn) {
  Harness h;
  // The whole list is compared, so adding, dropping or reordering a service made in the
  // constructor fails here. "lifecycle" is absent because it is recorded only once the queued
  // start has run.
  EXPECT_EQ(h.services->order,
            (std::vector<std::string>{"capture", "meeting", "launchAtLogin", "input", "host"}));
  EXPECT_EQ(h.model->status(), "Ready when you are");
  EXPECT_TRUE(h.model->screenEnabled());
  EXPECT_TRUE(h.model->inputEnabled());
  EXPECT_EQ(h.model->localAddress(), "192.168.1.20");
  EXPECT_EQ(h.host().refreshes, 1);
  EXPECT_EQ(h.host().starts, 0) << "the listener never starts inside the constructor";
  ASSERT_NE(h.host().callbacks.onClosed, nullptr);

  // The constructor leaves the start of hosting on the main queue, and this turn runs it. Before
  // it the status is still the idle text.
  h.drain();
  EXPECT_EQ(h.host().starts, 1);
  EXPECT_EQ(h.services->order.back(), "lifecycle");
  EXPECT_TRUE(h.model->hostingEnabled());
  EXPECT_EQ(h.model->status(), "Starting local sharing…");
  EXPECT_EQ(h.services->loginItem->offers, 1);
}

// Polls fall at 3.0 and 6.0 seconds: nothing has run at 2.9, one poll at 2.9 + 0.1, a second after
// 3.0 more. The login item and the meeting service are refreshed by the same poll, so their counts
// end at 2 as well.
TEST(HostModelStartup, FirstPermissionPollRunsThreeSecondsAfterStart) {
  Harness h;
  h.drain();
  EXPECT_EQ(h.permissions().refreshes, 0);
  h.mainQueue.advance(2.9);
  EXPECT_EQ(h.permissions().refreshes, 0);
  h.mainQueue.advance(0.1);
  EXPECT_EQ(h.permissions().refreshes, 1);
  h.mainQueue.advance(3.0);
  EXPECT_EQ(h.permissions().refreshes, 2);
  EXPECT_EQ(h.services->loginItem->refreshes, 2);
  EXPECT_EQ(h.meeting().refreshes, 2);
}

// MARK: Callback rules

enum class Setup { idle, pairing, connected };
// Both ways of not being live map to lifecycle flags (wanted, asleep): live is (true, false),
// notWanted is (false, false) and asleep is (true, true). Asleep keeps hosting wanted, which is
// why it is a case of its own.
enum class Live { live, notWanted, asleep };
// Whose id the callback carries: the one the setup used, or a fresh random one. With Setup::idle
// even "followed" matches no session, because the model has none yet.
enum class Sender { followed, other };

// One host callback and the conditions under which the model may react to it. The test fires it in
// each state and compares what happened with what shouldAct expects, so a missing reaction fails
// just like an unwanted one.
struct HandlerRule {
  const char* name;
  // Receives the sender's session id. The listener callback carries no session, so its rule
  // ignores the id.
  std::function<void(Harness&, const Uuid&)> fire;
  // Whether the handler changed anything, given the harness before and after.
  std::function<bool(Harness&)> acted;
  // The expected answer, worked out from the state alone and never from the harness, so that it
  // stays independent of the model.
  std::function<bool(Setup, Live, Sender)> shouldAct;
};

// The rules fall into three groups. Listener, pairing and resuming reports need live hosting but
// accept any session, since they can introduce a new one. Approval needs live hosting and the
// followed session. Commands, closes and media readiness look only at the session, so a close
// still ends a session after hosting was switched off.
std::vector<HandlerRule> handlerRules() {
  // Copied into the rules by [=]. The returned functions outlive this call, so capturing it by
  // reference would leave them with a dangling one.
  auto live = [](Live l) { return l == Live::live; };
  return {
      {"listening",
       [](Harness& h, const Uuid&) {
         // An error text is sent because lastError shows it in any setup, whereas a bare "not
         // listening" could not be told from a flag that was already false.
         h.host().callbacks.onListening(false, std::string("The network went away."));
       },
       [](Harness& h) { return h.model->lastError() == "The network went away."; },
       [=](Setup, Live l, Sender) { return live(l); }},
      {"pairing",
       [](Harness& h, const Uuid& id) {
         // The code differs from the "123456" that h.pairing reports, so finding "654321" proves
         // that this callback wrote it and not the setup.
         h.host().callbacks.onPairing(id, "Nova", "654321", false);
       },
       [](Harness& h) { return h.model->pairingCode() == "654321"; },
       [=](Setup, Live l, Sender) { return live(l); }},
      {"resuming", [](Harness& h, const Uuid& id) { h.host().callbacks.onResuming(id, "Nova"); },
       [](Harness& h) { return h.model->status() == "Reconnecting to Nova…"; },
       [=](Setup, Live l, Sender) { return live(l); }},
      {"approved", [](Harness& h, const Uuid& id) { h.host().callbacks.onApproved(id, "Nova"); },
       [](Harness& h) { return h.model->deviceName() == "Nova" && h.model->isConnected(); },
       [=](Setup s, Live l, Sender from) {
         // Pairing and connected both qualify: a repeated approval of the connected phone still
         // updates the name. The name "Nova" differs from the setup's "Pixel", so a phone that was
         // connected beforehand does not count as a reaction.
         return live(l) && s != Setup::idle && from == Sender::followed;
       }},
      {"command",
       [](Harness& h, const Uuid& id) {
         h.host().callbacks.onCommand(id, nlohmann::json{{"type", "move"}, {"dx", 0.1}});
       },
       [](Harness& h) { return !h.input().handled.empty(); },
       [](Setup s, Live, Sender from) {
         // Pairing is not enough: input from a phone that has not been approved must not reach the
         // input service. Live is left out on purpose, as the session decides here.
         return s == Setup::connected && from == Sender::followed;
       }},
      {"closed", [](Harness& h, const Uuid& id) { h.host().callbacks.onClosed(id, "Gone."); },
       [](Harness& h) { return !h.model->sessionID() && h.input().resets > 0; },
       [](Setup s, Live, Sender from) { return s != Setup::idle && from == Sender::followed; }},
      {"mediaReady", [](Harness& h, const Uuid& id) { h.host().callbacks.onMediaReady(id); },
       [](Harness& h) { return h.meeting().starts > 0; },
       [](Setup s, Live, Sender from) {
         // Same condition as for commands: a meeting stream starts only for the phone that is
         // connected, whatever the lifecycle flags say.
         return s == Setup::connected && from == Sender::followed;
       }},
  };
}

// Seven handlers, three setups, three live states and two senders make 126 combinations. The trace
// names the failing one, since the assertion itself is the same line for all of them.
TEST(HostModelCallbacks, EachHandlerActsOnlyWhenHostingIsLiveAndTheSessionMatchesAsItRequires) {
  const char* setupNames[] = {"idle", "pairing", "connected"};
  const char* liveNames[] = {"live", "not wanted", "asleep"};
  for (const auto& rule : handlerRules()) {
    for (auto setup : {Setup::idle, Setup::pairing, Setup::connected}) {
      for (auto live : {Live::live, Live::notWanted, Live::asleep}) {
        for (auto sender : {Sender::followed, Sender::other}) {
          SCOPED_TRACE(std::string(rule.name) + ", " + setupNames[static_cast<int>(setup)] + ", " +
                       liveNames[static_cast<int>(live)] + ", " +
                       (sender == Sender::followed ? "followed session" : "other session"));
          // A new harness per combination: the checks look for lasting traces, such as a handled
          // command or an error text, which would otherwise leak into the next combination.
          Harness h;
          h.hostReady();
          if (setup == Setup::pairing) {
            h.pairing(phone, "Pixel", true);
          } else if (setup == Setup::connected) {
            h.connect(phone);
          }
          // Cleared after the setup because the checks ask for "more than none". For "closed" the
          // reset count matters most: in the idle setup there is no session anyway, so only a
          // reset shows that the handler acted.
          h.input().resets = 0;
          h.input().handled.clear();
          // Set only after the setup. With the flags already off, the pairing and approval
          // callbacks of the setup would themselves be ignored and the wanted state would never be
          // reached.
          h.lifecycle().setFlags(live != Live::notWanted, live == Live::asleep);

          rule.fire(h, sender == Sender::followed ? phone : Uuid::random());
          h.drain();
          EXPECT_EQ(rule.acted(h), rule.shouldAct(setup, live, sender));
        }
      }
    }
  }
}

TEST(HostModelCallbacks, ListenerReportsWhileNotLiveLeaveListeningAlone) {
  Harness h;
  h.hostReady();
  ASSERT_TRUE(h.model->isListening());
  // Wanted but asleep, so hosting is not live and the next listener report has to be ignored.
  h.lifecycle().setFlags(true, true);
  h.host().callbacks.onListening(false, std::nullopt);
  h.drain();
  EXPECT_TRUE(h.model->isListening());

  // Live again: a plain "not listening" only clears the flag; status and retry stay.
  h.lifecycle().setFlags(true, false);
  // No error text means the listener closed without failing. Only a report with a text sets the
  // error and schedules a retry, as the next test shows.
  h.host().callbacks.onListening(false, std::nullopt);
  h.drain();
  EXPECT_FALSE(h.model->isListening());
  EXPECT_EQ(h.model->status(), "Waiting for your Vela");
  EXPECT_EQ(h.lifecycle().retries, 0);
}

TEST(HostModelCallbacks, ListenerFailureSchedulesARetryAndReadinessCancelsIt) {
  Harness h;
  h.drain();
  h.host().callbacks.onListening(false, std::string("Address already in use."));
  h.drain();
  EXPECT_EQ(h.lifecycle().retries, 1);
  EXPECT_EQ(h.model->lastError(), "Address already in use.");
  // Taken as a baseline because starting may already have cancelled a retry. What counts is one
  // more cancel when the listener becomes ready.
  const int cancels = h.lifecycle().cancels;
  h.host().callbacks.onListening(true, std::nullopt);
  h.drain();
  EXPECT_EQ(h.lifecycle().cancels, cancels + 1);
  EXPECT_EQ(h.model->lastError(), std::nullopt);
}

TEST(HostModelCallbacks, CallbacksQueuedBeforeTheModelIsDestroyedAreDropped) {
  Harness h;
  h.hostReady();
  // Copied so the callbacks can be fired by hand, as a host would that still has work in hand when
  // the window closes.
  auto callbacks = h.host().callbacks;
  auto accessRequired = h.services->onAccessRequired;
  callbacks.onPairing(phone, "Pixel", "123456", false);
  callbacks.onClosed(phone, "Gone.");
  accessRequired();
  // Three callbacks are still queued at this point. The drain that follows runs them with the
  // model gone, so each has to notice that before it touches any member.
  h.model.reset();
  EXPECT_NO_FATAL_FAILURE(h.drain());
}

// MARK: Status texts

struct StatusCase {
  // Names the row in the failure trace. The steps need not drain at their end, because the loop
  // does it before reading the status.
  const char* name;
  std::function<void(Harness&)> steps;
  std::string status;
};

TEST(HostModelStatus, EveryPathShowsItsText) {
  const std::vector<StatusCase> cases = {
      {"listener ready", [](Harness& h) { h.hostReady(); }, "Waiting for your Vela"},
      {"listener failed",
       [](Harness& h) {
         // Hosting must have started first: a listener report that arrives before then is ignored
         // and the status would stay at the idle text.
         h.drain();
         h.host().callbacks.onListening(false, std::string("No network."));
       },
       "Waiting for the network…"},
      {"code shown", [](Harness& h) { h.hostReady(), h.pairing(phone, "Pixel", false); },
       "Enter this code on your Vela"},
      {"code confirmed",
       [](Harness& h) {
         h.hostReady();
         h.pairing(phone, "Pixel", false);
         h.pairing(phone, "Pixel", true);
       },
       "Approve Pixel to begin"},
      {"approval pressed",
       [](Harness& h) {
         h.hostReady();
         h.pairing(phone, "Pixel", true);
         h.model->approvePairing();
       },
       "Connecting…"},
      {"connected", [](Harness& h) { h.connect(phone); }, "Connected to Pixel"},
      {"resuming",
       [](Harness& h) {
         h.hostReady();
         h.host().callbacks.onResuming(phone, "Pixel");
       },
       "Reconnecting to Pixel…"},
      {"closed while live",
       [](Harness& h) {
         h.connect(phone);
         // The model appends its own sentence to the host's reason: "The Vela stopped responding."
         // becomes "The Vela stopped responding. Waiting for your Vela." while hosting is live.
         h.closed(phone, "The Vela stopped responding.");
       },
       "The Vela stopped responding. Waiting for your Vela."},
      {"closed as not remembered, in this desktop's words",
       [](Harness& h) {
         h.connect(phone);
         // The host's reason speaks of "the Mac". The model swaps in "this computer" before it
         // appends the waiting sentence, so the expected text differs from the one sent.
         h.closed(phone, "This device could not be remembered. Pair again after checking the Mac.");
       },
       "This device could not be remembered. Pair again after checking this computer. Waiting for "
       "your Vela."},
      {"closed while not wanted",
       [](Harness& h) {
         h.connect(phone);
         // The session is still closed, but with hosting off the reason gives way to "Sharing is
         // off", since no phone is being waited for.
         h.lifecycle().setFlags(false, false);
         h.closed(phone, "The Vela stopped responding.");
       },
       "Sharing is off"},
      {"declined",
       [](Harness& h) {
         h.hostReady();
         h.pairing(phone, "Pixel", true);
         h.model->declinePairing();
       },
       "Pairing declined. Waiting for your Vela."},
      {"disconnected, then the host's close of that session",
       [](Harness& h) {
         h.connect(phone);
         h.model->disconnect();
         // disconnect() has already dropped the session, so this close names one the model no
         // longer follows. If it were accepted, the status would carry the host's reason in front
         // of the waiting text.
         h.closed(phone, "Disconnected on the Mac.");
       },
       "Waiting for your Vela"},
      {"disconnected while hosting is off",
       [](Harness& h) {
         h.connect(phone);
         h.lifecycle().setFlags(false, false);
         h.model->disconnect();
       },
       "Sharing is off"},
      {"asleep while hosting", [](Harness& h) { h.connect(phone), h.lifecycle().sleep(); },
       "Sharing resumes when your computer wakes"},
      {"woken", [](Harness& h) { h.hostReady(), h.lifecycle().sleep(), h.lifecycle().wake(); },
       "Starting local sharing…"},
      {"stopped twice", [](Harness& h) { h.model->stopHosting(), h.model->stopHosting(); },
       "Sharing is off"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Harness h;
    test.steps(h);
    h.drain();
    // Read after the drain, so the row checks the text that remains and not one shown in passing.
    // "Stopped twice" relies on this: the start queued by the constructor must not bring sharing
    // back.
    EXPECT_EQ(h.model->status(), test.status);
  }
}

// The host reports one pairing twice, first with the code still to be entered and then with it
// confirmed. The second report must update the session in place and keep its id and code.
TEST(HostModelStatus, TwoPairingReportsOfOnePhoneKeepTheSession) {
  Harness h;
  h.hostReady();
  h.pairing(phone, "Pixel", false);
  EXPECT_EQ(h.model->status(), "Enter this code on your Vela");
  EXPECT_FALSE(h.model->awaitingApproval());
  h.pairing(phone, "Pixel", true);
  EXPECT_EQ(h.model->sessionID(), phone);
  EXPECT_TRUE(h.model->awaitingApproval());
  EXPECT_EQ(h.model->pairingCode(), "123456");
}

// Sleep ends the session and stops the host, yet hosting stays wanted. That remaining wish is what
// makes waking start the host again without the user.
TEST(HostModelStatus, SleepKeepsHostingWantedAndResetsTheSession) {
  Harness h;
  h.connect(phone);
  h.lifecycle().sleep();
  h.drain();
  EXPECT_TRUE(h.model->hostingEnabled());
  EXPECT_FALSE(h.model->isConnected());
  EXPECT_FALSE(h.model->isListening());
  EXPECT_EQ(h.host().stops, 1);
  EXPECT_EQ(h.meeting().resets, 1);

  // The host's "Sharing stopped." close and its final listener report change nothing.
  h.closed(phone, "Sharing stopped.");
  // Both late reports arrive while the computer is asleep. The close finds no session and the
  // listener report finds hosting not live, so the sleep text survives.
  h.host().callbacks.onListening(false, std::nullopt);
  h.drain();
  EXPECT_EQ(h.model->status(), "Sharing resumes when your computer wakes");

  h.lifecycle().wake();
  // One start at launch and one at waking. It is checked without a drain, so the restart has to
  // happen within the wake call itself.
  EXPECT_EQ(h.host().starts, 2);
}

// MARK: Actions

TEST(HostModelActions, ApprovalActsOnceAndOnlyAfterTheCodeWasConfirmed) {
  Harness h;
  h.hostReady();
  h.pairing(phone, "Pixel", false);
  h.model->approvePairing();
  EXPECT_TRUE(h.host().approved.empty()) << "not confirmed yet";

  h.pairing(phone, "Pixel", true);
  h.model->approvePairing();
  // The second press comes before the host has answered. The list must hold the phone once, so a
  // double click sends a single approval.
  h.model->approvePairing();
  EXPECT_EQ(h.host().approved, std::vector<Uuid>{phone});
  EXPECT_EQ(h.model->pairingCode(), "123456") << "the code stays until the host approves";
}

// There is no id to deny, so the host hears nothing, but the status still changes as it does for a
// real decline.
TEST(HostModelActions, DeclineWithoutASessionSendsNothing) {
  Harness h;
  h.hostReady();
  h.model->declinePairing();
  EXPECT_TRUE(h.host().denied.empty());
  EXPECT_EQ(h.model->status(), "Pairing declined. Waiting for your Vela.");
}

TEST(HostModelActions, DeclineResetsTheSessionAndDeniesIt) {
  Harness h;
  h.hostReady();
  h.pairing(phone, "Pixel", true);
  h.model->declinePairing();
  EXPECT_EQ(h.host().denied, std::vector<Uuid>{phone});
  EXPECT_FALSE(h.model->sessionID());
  EXPECT_FALSE(h.model->pairingCode());
  // The host confirms the decline with a close of its own. The session is already gone, so this
  // text must not replace the one on show.
  h.closed(phone, "Pairing declined on the Mac.");
  EXPECT_EQ(h.model->status(), "Pairing declined. Waiting for your Vela.");
}

// Once "Allow connection" is pressed the host approves before it would see a decline, and a deny
// of an approved phone does nothing: the phone would stay remembered and connected.
TEST(HostModelActions, DeclineIsIgnoredWhileTheApprovalIsUnderWay) {
  Harness h;
  h.hostReady();
  h.pairing(phone, "Pixel", true);
  h.model->approvePairing();
  EXPECT_TRUE(h.model->approvingPairing());

  h.model->declinePairing();
  EXPECT_TRUE(h.host().denied.empty());
  EXPECT_EQ(h.model->sessionID(), phone);
  EXPECT_EQ(h.model->status(), "Connecting…");

  // The host's approval ends the waiting state: the phone counts as connected and the approving
  // flag drops with it.
  h.approved(phone, "Pixel");
  EXPECT_TRUE(h.model->isConnected());
  EXPECT_FALSE(h.model->approvingPairing());
}

TEST(HostModelActions, AnApprovalThatEndsInACloseAllowsDeclinesAgain) {
  Harness h;
  h.hostReady();
  h.pairing(phone, "Pixel", true);
  h.model->approvePairing();
  // The approval fails after it was pressed, so no approved report will come. The close has to
  // clear the approving flag, or the decline for the next phone would be ignored.
  h.closed(phone, "This device could not be remembered. Pair again after checking the Mac.");
  EXPECT_FALSE(h.model->approvingPairing());

  const Uuid next = Uuid::random();
  h.pairing(next, "Pixel", true);
  h.model->declinePairing();
  EXPECT_EQ(h.host().denied, std::vector<Uuid>{next});
}

TEST(HostModelActions, DisconnectResetsEverythingTheSessionHeld) {
  Harness h;
  h.connect(phone);
  ASSERT_TRUE(h.capture().running);
  h.model->disconnect();
  // Stopping capture is queued work, unlike the session reset, so running is still to change until
  // the main queue has been drained.
  h.drain();
  EXPECT_EQ(h.host().disconnected, std::vector<std::optional<Uuid>>{phone});
  EXPECT_FALSE(h.model->isConnected());
  EXPECT_FALSE(h.model->deviceName());
  EXPECT_EQ(h.input().resets, 1);
  EXPECT_EQ(h.meeting().resets, 1);
  EXPECT_FALSE(h.capture().running);
}

TEST(HostModelActions, InputSwitchedOffReleasesHeldInputAndDropsCommands) {
  Harness h;
  h.connect(phone);
  h.model->setInputEnabled(false);
  // Keys or buttons held by the phone are let go at once. Later commands are dropped, so a release
  // sent by the phone would no longer get through.
  EXPECT_EQ(h.input().releases, 1);
  EXPECT_EQ(h.host().statuses.back().message, "Remote control is paused on the computer.");
  h.host().callbacks.onCommand(phone, nlohmann::json{{"type", "text"}, {"text", "hi"}});
  h.drain();
  EXPECT_TRUE(h.input().handled.empty());
}

TEST(HostModelActions, ForgetAsksTheHost) {
  Harness h;
  h.model->forgetDevice(Bytes(16, 7));
  EXPECT_EQ(h.host().forgotten, std::vector<Bytes>{Bytes(16, 7)});
}

// Access is restored in two steps: the work runs on the background queue and its result returns
// through the main queue. The tests drain them in that order, as the other order would leave the
// result waiting.
TEST(HostModelActions, RestoringSavedDeviceAccessRunsOneRequestAtATime) {
  Harness h;
  h.services->onAccessRequired();
  h.drain();
  ASSERT_TRUE(h.model->savedDeviceAccessRequired());

  h.services->accessFailure = "The key store is locked.";
  h.model->restoreSavedDeviceAccess();
  h.model->restoreSavedDeviceAccess();
  EXPECT_TRUE(h.model->restoringSavedDeviceAccess());
  // Two presses left one task: the second was ignored because the first is still under way.
  EXPECT_EQ(h.services->background.pending(), 1u);
  h.services->background.drain();
  h.drain();
  EXPECT_FALSE(h.model->restoringSavedDeviceAccess());
  // A failed attempt keeps the request on show next to the error, so the user can try again. Only
  // success withdraws both.
  EXPECT_TRUE(h.model->savedDeviceAccessRequired());
  EXPECT_EQ(h.model->lastError(), "The key store is locked.");

  h.services->accessFailure.reset();
  const int refreshes = h.host().refreshes;
  h.model->restoreSavedDeviceAccess();
  h.services->background.drain();
  h.drain();
  EXPECT_FALSE(h.model->savedDeviceAccessRequired());
  EXPECT_EQ(h.model->lastError(), std::nullopt);
  // Success makes the host refresh exactly once more, counted from the baseline because the
  // constructor already caused one refresh.
  EXPECT_EQ(h.host().refreshes, refreshes + 1);
}

// MARK: Errors

struct ErrorCase {
  // A row pairs one way to fail with one later success. The error must vanish when both concern
  // the same service and stay unchanged otherwise.
  const char* name;
  std::function<void(Harness&)> fail;
  std::function<void(Harness&)> recover;
  bool cleared;
};

// lastError holds one text for three sources: the phone store, the listener and capture. A success
// may clear it only if its own source set it. For example, a ready listener must leave "The
// remembered devices could not be read." on show.
TEST(HostModelErrors, EachRecoveryClearsOnlyTheErrorItsOwnFailureSet) {
  auto trustError = [](Harness& h) {
    h.host().callbacks.onTrustError("The remembered devices could not be read.");
    h.drain();
  };
  auto listenerError = [](Harness& h) {
    h.host().callbacks.onListening(false, std::string("No network."));
    h.drain();
  };
  auto listenerReady = [](Harness& h) {
    h.host().callbacks.onListening(true, std::nullopt);
    h.drain();
  };
  // Restarting gives the listener a fresh try, so it clears a listener error. It says nothing
  // about the store, whose error has to remain.
  auto hostingRestarts = [](Harness& h) {
    h.model->stopHosting();
    h.model->startHosting();
    h.drain();
  };
  auto captureError = [](Harness& h) {
    // Holds the start open so that complete() can end it with a failure. It must be set before
    // connecting, because connecting is what starts capture.
    h.capture().hold = true;
    h.connect(phone);
    h.capture().complete(CaptureStartResult::failed("The display went away."));
    h.drain();
  };
  // The host reports the remembered phones after every save, forget and refresh that worked, even
  // when the list did not change.
  auto storeWorksWithSameList = [](Harness& h) {
    // The empty list equals the one the model starts with. The error must go even though no list
    // change is seen, so clearing it cannot hang on that comparison.
    h.host().callbacks.onTrustedDevicesChanged({});
    h.drain();
  };
  auto storeWorksWithNewList = [](Harness& h) {
    h.host().callbacks.onTrustedDevicesChanged(
        {TrustedDeviceInfo{Bytes(16, 4), "Pixel", dateFromSecondsSinceReferenceDate(0)}});
    h.drain();
  };
  // A resume reads the store without a list being reported.
  auto storeReadWorks = [](Harness& h) {
    h.host().callbacks.onTrustStoreRead();
    h.drain();
  };
  // Puts the fake straight into the running state and lets a permission refresh discover it, so no
  // new start is needed for the model to see that capture works.
  auto captureRuns = [](Harness& h) {
    h.capture().running = true;
    h.capture().error.reset();
    h.model->refreshPermissions();
    h.drain();
  };
  const std::vector<ErrorCase> cases = {
      {"store error, listener ready", trustError, listenerReady, false},
      {"store error, hosting restarts", trustError, hostingRestarts, false},
      {"store error, capture runs", trustError, captureRuns, false},
      {"store error, store works again (same list)", trustError, storeWorksWithSameList, true},
      {"store error, store works again (new list)", trustError, storeWorksWithNewList, true},
      {"store error, a read of the store works", trustError, storeReadWorks, true},
      {"listener error, store works", listenerError, storeWorksWithNewList, false},
      {"listener error, a read of the store works", listenerError, storeReadWorks, false},
      {"capture error, a read of the store works", captureError, storeReadWorks, false},
      {"capture error, store works", captureError, storeWorksWithSameList, false},
      {"listener error, listener ready", listenerError, listenerReady, true},
      {"listener error, hosting restarts", listenerError, hostingRestarts, true},
      {"capture error, listener ready", captureError, listenerReady, false},
      {"capture error, capture runs", captureError, captureRuns, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Harness h;
    h.drain();
    test.fail(h);
    // Kept as a copy, so a row that expects the error to stay also fails if the recovery replaced
    // it with another text.
    const auto error = h.model->lastError();
    ASSERT_TRUE(error);
    test.recover(h);
    EXPECT_EQ(h.model->lastError(), test.cleared ? std::nullopt : error);
  }
}

// MARK: Access status

struct AccessCase {
  // The next six fields are the state to set up, and the last three are the status expected at the
  // phone. An empty captureError means that capture has not failed.
  const char* name;
  bool screenEnabled;
  bool screenRecording;
  std::optional<std::string> captureError;
  bool running;
  bool inputEnabled;
  bool accessibility;
  bool screenAllowed;
  bool inputAllowed;
  std::string message;
};

// One message has to cover all obstacles, so their order matters: screen paused, no screen access,
// capture failed, capture starting, input paused, no input access, then "Connected". A row with
// the screen paused, a capture failure and nothing granted still reads as paused.
TEST(HostModelAccess, StatusMessageIsTheFirstRowThatApplies) {
  const std::string failure =
      "The main display is unavailable. Reconnect your display and try again.";
  // The two permissions are independent of each other. The screen counts as allowed once it is
  // enabled, granted and running. Input needs only its switch and its grant, so "no screen
  // recording" still allows input.
  const std::vector<AccessCase> cases = {
      {"all off",
       false,
       true,
       {},
       true,
       false,
       true,
       false,
       false,
       "Screen sharing is paused on the computer."},
      {"screen paused, nothing granted", false, false, failure, false, false, false, false, false,
       "Screen sharing is paused on the computer."},
      {"no screen recording", true, false, failure, false, true, true, false, true,
       "Screen sharing needs an X11 session on the computer."},
      {"capture failed", true, true, failure, false, false, false, false, false, failure},
      {"capture starting",
       true,
       true,
       {},
       false,
       false,
       true,
       false,
       false,
       "Starting the computer screen…"},
      {"input paused",
       true,
       true,
       {},
       true,
       false,
       true,
       true,
       false,
       "Remote control is paused on the computer."},
      {"no accessibility",
       true,
       true,
       {},
       true,
       true,
       false,
       true,
       false,
       "Enable the XTest extension on the computer to control it."},
      {"everything granted and running", true, true, {}, true, true, true, true, true, "Connected"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Harness h;
    h.connect(phone);
    h.model->setScreenEnabled(test.screenEnabled);
    h.model->setInputEnabled(test.inputEnabled);
    // The setters queue capture work that changes the fake. It has to finish before running and
    // error are written below, or it would overwrite the row's values.
    h.drain();
    h.permissions().grant(test.screenRecording, test.accessibility);
    h.capture().running = test.running;
    h.capture().error = test.captureError;
    // Publishes straight from the fakes' current values. No drain follows, so the status read next
    // is the one for this row.
    h.model->publishAccessState();
    ASSERT_FALSE(h.host().statuses.empty());
    EXPECT_EQ(h.host().statuses.back(),
              (FakeHost::Status{phone, test.screenAllowed, test.inputAllowed, test.message}));
  }
}

// The phone has entered its code but is not approved. Publishing, a setter and a permission
// refresh are all tried, as each of them sends a status once a phone is connected.
TEST(HostModelAccess, NothingIsSentWithoutAConnectedPhone) {
  Harness h;
  h.hostReady();
  h.pairing(phone, "Pixel", true);
  h.model->publishAccessState();
  h.model->setScreenEnabled(false);
  h.model->refreshPermissions();
  h.drain();
  EXPECT_TRUE(h.host().statuses.empty());
}

TEST(HostModelAccess, ApprovalActivatesInputStartsCaptureAndSendsTheFirstStatus) {
  Harness h;
  h.connect(phone);
  EXPECT_EQ(h.input().activated, std::vector<Uuid>{phone});
  EXPECT_EQ(h.capture().starts, 1);
  ASSERT_GE(h.host().statuses.size(), 2u);
  // Sent at approval, before capture runs, then again once it does.
  EXPECT_EQ(h.host().statuses.front().message, "Starting the computer screen…");
  EXPECT_EQ(h.host().statuses.back(), (FakeHost::Status{phone, true, true, "Connected"}));
}

TEST(HostModelAccess, RevokedAccessibilityReleasesInputAtThePollAndIsReported) {
  Harness h;
  h.connect(phone);
  // Lets the model record the granted state first. The counter is connected after that, so the
  // only change it can see is the withdrawal below.
  h.model->refreshPermissions();
  int changes = 0;
  QObject::connect(h.model.get(), &HostModel::permissionsChanged, [&] { ++changes; });
  const auto sent = h.host().statuses.size();

  h.permissions().input = false;
  // Nobody calls refreshPermissions here: the regular poll alone has to notice the change.
  h.mainQueue.advance(permissionPollSeconds);
  EXPECT_EQ(h.input().releases, 1);
  EXPECT_EQ(changes, 1);
  ASSERT_GT(h.host().statuses.size(), sent);
  EXPECT_EQ(h.host().statuses.back().message,
            "Enable the XTest extension on the computer to control it.");

  // Unchanged at the next poll: released again, but nothing republished.
  const auto after = h.host().statuses.size();
  h.mainQueue.advance(permissionPollSeconds);
  EXPECT_EQ(h.input().releases, 2);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(h.host().statuses.size(), after);

  // Input is still switched on in the model, but the missing grant is enough to drop the command.
  h.host().callbacks.onCommand(phone, nlohmann::json{{"type", "key"}, {"key", "enter"}});
  h.drain();
  EXPECT_TRUE(h.input().handled.empty());
}

TEST(HostModelAccess, RevokedScreenRecordingStopsCapture) {
  Harness h;
  h.connect(phone);
  h.model->refreshPermissions();
  h.permissions().screen = false;
  h.model->refreshPermissions();
  h.drain();
  EXPECT_FALSE(h.capture().running);
  // Losing the screen leaves input allowed: the status carries false for the screen and true for
  // input.
  EXPECT_EQ(h.host().statuses.back(),
            (FakeHost::Status{phone, false, true,
                              "Screen sharing needs an X11 session on the computer."}));
}

// MARK: Capture chain

TEST(HostModelCapture, SupersededRequestsNeverActOrPublish) {
  // Capture requests run as queued tasks, and a task that finds a newer request does nothing. Off
  // followed by on thus starts capture again without ever stopping it. Statuses go out at once
  // from each setter and once more from the task that ran: 2 + 1 = 3.
  Harness h;
  h.connect(phone);
  const int starts = h.capture().starts;
  const auto sent = h.host().statuses.size();
  h.capture().log.clear();

  h.model->setScreenEnabled(false);
  h.model->setScreenEnabled(true);
  EXPECT_EQ(h.host().statuses.size(), sent + 2) << "each setter publishes once";
  h.drain();
  EXPECT_EQ(h.capture().log, std::vector<std::string>{"start"}) << "the stop was superseded";
  EXPECT_EQ(h.capture().starts, starts + 1);
  EXPECT_EQ(h.host().statuses.size(), sent + 3) << "one publish by the one task that ran";
}

TEST(HostModelCapture, RequestsWaitForTheStartUnderWayAndRunInOrder) {
  Harness h;
  // The start stays open until complete() is called, which gives the requests below something to
  // wait behind.
  h.capture().hold = true;
  h.connect(phone);
  ASSERT_EQ(h.capture().pendingStarts.size(), 1u);

  h.model->setScreenEnabled(false);
  h.model->setScreenEnabled(true);
  h.model->setScreenEnabled(false);
  h.drain();
  EXPECT_EQ(h.capture().log, std::vector<std::string>{"start"}) << "nothing runs beside a start";

  // Taken after the three setters have published, so only what follows the finished start is
  // counted.
  const auto sent = h.host().statuses.size();
  h.capture().complete(CaptureStartResult::started());
  h.drain();
  // The finished start sees screen sharing off and stops; then the newest request stops once.
  EXPECT_EQ(h.capture().log, (std::vector<std::string>{"start", "stop", "stop"}));
  EXPECT_FALSE(h.capture().running);
  // One publish by the finished start and one by the newest request. The two older requests were
  // superseded and add none.
  EXPECT_EQ(h.host().statuses.size(), sent + 2);
  EXPECT_EQ(h.host().statuses.back().message, "Screen sharing is paused on the computer.");
}

TEST(HostModelCapture, AStartThatOutlivesItsSessionIsStopped) {
  Harness h;
  h.capture().hold = true;
  h.connect(phone);
  // The phone leaves while its capture start is still open. The start cannot be called back, so
  // its result arrives when another phone is already pairing.
  h.closed(phone, "The Vela stopped responding.");
  const Uuid next = Uuid::random();
  h.pairing(next, "Pixel", true);

  h.capture().complete(CaptureStartResult::started());
  h.drain();
  EXPECT_FALSE(h.capture().running);
  // The finished start finds its session gone and stops, and the stop requested by the close runs
  // after it. Without the first, capture would go on running for a phone that has left.
  EXPECT_EQ(h.capture().log, (std::vector<std::string>{"start", "stop", "stop"}));
  for (const auto& status : h.host().statuses) {
    EXPECT_NE(status.session, next) << "the new phone is not connected yet";
  }
}

TEST(HostModelCapture, FailedStartIsShownAndCancelledStartIsNot) {
  struct Case {
    CaptureStartResult result;
    std::optional<std::string> lastError;
  };
  const std::string failure = "Choose an X11 session at login to share your computer screen.";
  // A cancelled start is not a fault the user can act on, so it leaves no error. Both outcomes
  // still publish one status, because the phone has to learn that the screen is not available.
  for (const auto& test : {Case{CaptureStartResult::failed(failure), failure},
                           Case{CaptureStartResult::cancelled(), std::nullopt}}) {
    SCOPED_TRACE(test.lastError ? "failed" : "cancelled");
    Harness h;
    h.capture().hold = true;
    h.connect(phone);
    const auto sent = h.host().statuses.size();
    h.capture().complete(test.result);
    h.drain();
    EXPECT_EQ(h.model->lastError(), test.lastError);
    EXPECT_EQ(h.host().statuses.size(), sent + 1);
    EXPECT_FALSE(h.host().statuses.back().screenAllowed);
  }
}

// MARK: Frames and meeting offers

TEST(HostModelFrames, FramesLeaveOnlyForAConnectedPhoneWithTheScreenAllowed) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> setup;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"connected", [](Harness& h) { h.connect(phone); }, true},
      {"pairing", [](Harness& h) { h.hostReady(), h.pairing(phone, "Pixel", true); }, false},
      {"screen paused", [](Harness& h) { h.connect(phone), h.model->setScreenEnabled(false); },
       false},
      {"screen recording revoked",
       [](Harness& h) {
         h.connect(phone);
         // Changes the grant without a refresh or a poll. The frame must be held back all the
         // same, so the check has to read the grant as it is when the frame arrives.
         h.permissions().grant(false, true);
       },
       false},
      {"disconnected", [](Harness& h) { h.connect(phone), h.model->disconnect(); }, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Harness h;
    test.setup(h);
    // Nothing is drained after the setup, so a capture stop may still be queued. Frames that
    // arrive in that gap must be refused by the model itself.
    h.capture().onJPEG(Bytes{0xFF, 0xD8, 0xFF});
    EXPECT_EQ(h.host().frames.size(), test.sent ? 1u : 0u);
    if (test.sent) {
      EXPECT_EQ(h.host().frames.front().second, phone);
    }
  }
}

TEST(HostModelMeeting, OffersReachOnlyTheSessionThatAskedWhileItIsConnected) {
  Harness h;
  h.connect(phone);
  h.host().callbacks.onMediaReady(phone);
  h.drain();
  ASSERT_EQ(h.meeting().starts, 1);
  const crypto::SecretBytes secret(Bytes(32, 9));
  // The fake keeps the function the model gave it when the meeting started. Calling it hands over
  // a port and a secret, which must reach the host along with the id of the asking session.
  h.meeting().offer(50123, secret);
  ASSERT_EQ(h.host().offers.size(), 1u);
  EXPECT_EQ(h.host().offers.front(), std::make_tuple(phone, std::uint16_t{50123}, Bytes(32, 9)));

  // The same offer once the session has ended, and once a new one has begun.
  auto stale = h.meeting().offer;
  // The copied offer belongs to a session that ends here. It is tried again with no session and
  // then with a new one connected, where forwarding would hand the new phone the old meeting's
  // secret.
  h.closed(phone, "Disconnected by the Vela.");
  stale(50124, secret);
  const Uuid next = Uuid::random();
  h.connect(next);
  stale(50125, secret);
  EXPECT_EQ(h.host().offers.size(), 1u);
  EXPECT_GE(h.meeting().resets, 1);
}

// MARK: Published properties

TEST(HostModelProperties, PublishedValuesReachQtObserversOnChangeOnly) {
  Harness h;
  int statusChanges = 0;
  QObject::connect(h.model.get(), &HostModel::statusChanged, [&] { ++statusChanges; });
  h.hostReady();
  EXPECT_EQ(h.model->property("status").toString(), QString("Waiting for your Vela"));
  // Baseline after the start, during which the status changed several times. Reporting the same
  // readiness again must add nothing.
  const int changes = statusChanges;
  h.host().callbacks.onListening(true, std::nullopt);
  h.drain();
  EXPECT_EQ(statusChanges, changes) << "the same status again notifies nobody";

  // An absent value reaches Qt as a null variant and not as an empty string, so observers can tell
  // "no phone" from a phone without a name.
  EXPECT_TRUE(h.model->property("deviceName").isNull());
  h.pairing(phone, "Pixel", true);
  EXPECT_EQ(h.model->property("deviceName").toString(), QString("Pixel"));
  EXPECT_EQ(h.model->property("pairingCode").toString(), QString("123456"));
  EXPECT_TRUE(h.model->property("awaitingApproval").toBool());

  TrustedDeviceInfo device{Bytes(16, 3), "Pixel", dateFromSecondsSinceReferenceDate(0)};
  h.host().callbacks.onTrustedDevicesChanged({device});
  h.drain();
  const auto list = h.model->property("trustedDevices").toList();
  ASSERT_EQ(list.size(), 1);
  const auto item = list.front().toMap();
  EXPECT_EQ(item["name"].toString(), QString("Pixel"));
  // The id is exposed as raw bytes in a QByteArray, which is the form forgetDevice takes back
  // below.
  EXPECT_EQ(item["id"].toByteArray(), QByteArray(16, 3));
  // Called by name through the meta-object system, which works only while the method stays
  // invokable with a QByteArray. The host must then receive the same 16 bytes as Bytes.
  QMetaObject::invokeMethod(h.model.get(), "forgetDevice", Q_ARG(QByteArray, QByteArray(16, 3)));
  EXPECT_EQ(h.host().forgotten, std::vector<Bytes>{Bytes(16, 3)});
}

}  // namespace
}  // namespace tessavue::testing
