#pragma once
// The help menu, the user guide's topics, and writing the guide out to the private temporary
// folder each time it is opened.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvora {

struct Session;

constexpr const char* kHelpWindowTitle = "Halvora Professional User Guide";
// The folder in the temporary folder that the guide is written to, and its first page.
constexpr const char* kHelpFolder = "HalvoraHelp";
constexpr const char* kHelpContentsPage = "index.html";
constexpr const char* kSupportSubject = "Halvora Professional support request";

// The help menu's choices.
constexpr int kHelpUserGuide = 1;
constexpr int kHelpOnlineSupport = 16;
constexpr int kHelpEmailSupport = 32;

struct HelpMenuItem {
    int id;
    const char* text;
};
std::span<const HelpMenuItem> help_menu_items();

// One chapter of the guide: the name a window asks for, its title in the contents, and the
// page (with an anchor where the chapter is part of a page).
struct HelpTopic {
    const char* name;
    const char* title;
    const char* page;
};
// Every topic, in the order of the contents.
std::span<const HelpTopic> help_topics();
// The topic of that name; the contents for an unknown or empty name.
const HelpTopic& help_topic(std::string_view name);

// The support addresses, settings of the build.
std::string help_support_url();
std::string help_support_address();
// What "E-Mail Support" hands the shell: the address with the subject, as a mailto target
// takes it (the shell adds "mailto:").
std::string help_support_mail();

// "Online Support" and "E-Mail Support" through the shell; "User Guide" is the window's, which
// writes the guide first (help_write_guide) and then shows it. False for an id of neither, and
// when nothing could open the address: the person is then told so, with the address to copy
// (help_unreachable_text).
bool help_menu_choose(Session& s, int id);
// What the person reads when no browser or e-mail program could be started for the choice.
std::string help_unreachable_text(int id);

struct HelpFile {
    std::string name;  // relative path inside the guide, "images/main-window.png"
    std::string bytes;
};
// Writes the guide's files into kHelpFolder of the temporary folder, replacing what is there,
// and returns the path of its contents page. The person sees "Unable to start help
// information." when the folder cannot be made; a file that cannot be written returns "",
// silently, as nothing more happens then.
std::string help_write_guide(Session& s, const std::vector<HelpFile>& files);

}  // namespace halvora
