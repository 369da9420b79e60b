#pragma once
// The splash window that covers start-up while the drive list is built.

namespace halvora {

constexpr const char* kSplashTitle = "Halvora Professional V4.1";
constexpr int kSplashWidth = 500;
constexpr int kSplashHeight = 230;
constexpr int kSplashPictureWidth = 500;
constexpr int kSplashPictureHeight = 200;
constexpr const char* kSplashLine = "Scanning for drives...";
constexpr int kSplashLineX = 35;
constexpr int kSplashLineY = 102;
constexpr int kSplashBlinkMs = 1000;
// Start-up lets the splash stand this long before the main window starts building its list.
constexpr int kSplashWaitMs = 5000;

}  // namespace halvora
