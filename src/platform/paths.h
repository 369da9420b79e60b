#pragma once
// Where the program keeps its files on this machine.
#include <string>

namespace halvora {

struct Paths {
    // Stands for the system's temporary directory: private (0700) and kept across reboots,
    // $XDG_STATE_HOME/halvora by default. Holds the event log and the help file.
    std::string temp_dir;
    // The user's desktop (XDG); rollback files go to "RollBack Files" in it.
    std::string desktop_dir;
    // $XDG_CONFIG_HOME/halvora: the settings file.
    std::string config_dir;
};

// The folders from the environment: HALVORA_TEMP_DIR and HALVORA_CONFIG_DIR override, then
// the XDG variables, then the usual places under $HOME.
Paths paths_from_environment();

// Creates the folder and its parents as needed and makes sure the folder itself is a real
// directory (not a link) owned by us with mode 0700. Returns false when it cannot.
bool paths_make_private_dir(const std::string& dir);

// Joins a folder and a file name with one slash.
std::string path_join(const std::string& dir, const std::string& name);

// Opens a file inside a folder without following a link at the file itself (the program
// usually runs as root and the folder may be shared). flags as for open(2). Returns the file
// descriptor or -errno.
int open_no_follow(const std::string& path, int flags, int mode = 0600);

}  // namespace halvora
