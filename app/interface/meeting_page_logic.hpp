#pragma once

// What the meeting page shows for a given state of the meeting coordinator and the phone
// connection: the status panel, the three device rows, the two component cards and which hints
// appear. The page only lays these out, so every decision here is tested without a window.

#include <array>
#include <string>
#include <string_view>

namespace tessavue {

struct MeetingPageInput {
  bool connected = false;
  bool cameraEnabled = false;
  bool microphoneEnabled = false;
  bool soundEnabled = false;
  bool cameraAvailable = false;
  bool microphoneAvailable = false;
  std::string message;
  std::string deviceStatus;
};

struct MeetingDeviceRow {
  std::string_view symbol;
  std::string_view title;
  std::string_view detail;
  bool on = false;
  std::string_view status;
};

struct MeetingComponentCard {
  std::string_view symbol;
  std::string_view title;
  bool available = false;
  std::string_view availability;
  std::string_view availabilitySymbol;
  std::string_view detail;
};

struct MeetingPageContent {
  std::string_view statusTitle;
  std::string_view statusDetail;
  std::string_view badge;
  bool badgeActive = false;
  // Camera, microphone, sound.
  std::array<MeetingDeviceRow, 3> rows;
  bool showsMessage = false;
  bool showsDeviceStatus = false;
  MeetingComponentCard camera;
  MeetingComponentCard microphone;
  std::string_view microphoneButton;
};

MeetingPageContent meetingPageContent(const MeetingPageInput& input);

// Whether `text` holds anything besides white space and line breaks (Unicode White_Space).
bool hasVisibleText(std::string_view text);

}  // namespace tessavue
