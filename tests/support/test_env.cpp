/*
 * Test doubles and the scratch environment that the tests build on. ScriptedUi answers questions
 * and file dialogs from queues the test fills beforehand, and records each message, dialog and
 * status text. RecordingShell records each request as one string. TestEnv gives every test its own
 * scratch folder and lays out the state, desktop and config folders inside it. It passes the
 * doubles to each Session it makes, and it builds halvora command lines whose settings and log
 * also stay in that folder.
 */
#include "support/test_env.h"

#include "support/images.h"

#include <filesystem>
#include <string>

#include <unistd.h>
#include <sstream>

namespace halvora::test {

Reply ScriptedUi::ask(const Message& m) {
    messages.push_back(m);
    // An OK-only message takes no reply when the queue is empty or the message has no check box
    // text. When it has check text and a reply is queued, it falls through and uses that reply, so
    // a test can tick the box.
    if (m.buttons == Buttons::ok && (replies.empty() || m.check_text.empty())) return {Answer::ok, false};
    if (replies.empty()) {
        // ADD_FAILURE does not stop the test; answering No lets the code under test carry on down
        // its refusal path.
        ADD_FAILURE() << "unexpected question: \"" << m.text << "\" (" << m.caption << ")";
        return {Answer::no, false};
    }
    Reply r = replies.front();
    replies.pop_front();
    return r;
}

// The count is recorded before the question is answered through ask, so the question also lands in
// messages and uses the same reply queue.
Reply ScriptedUi::ask_retry(const Message& m, int retries) {
    retry_counts.push_back(retries);
    return ask(m);
}

std::optional<std::string> ScriptedUi::save_file(const FileDialog& d) {
    file_dialogs.push_back(d);
    // Each queued choice is optional, so a test can queue std::nullopt to act as a cancelled
    // dialog. An empty queue also yields std::nullopt, after marking the test failed.
    if (file_choices.empty()) {
        ADD_FAILURE() << "unexpected file dialog: " << d.title;
        return std::nullopt;
    }
    auto r = file_choices.front();
    file_choices.pop_front();
    return r;
}

// Open and save dialogs share one queue and one record, so a test queues their choices in the
// order the dialogs appear.
std::optional<std::string> ScriptedUi::open_file(const FileDialog& d) { return save_file(d); }

void ScriptedUi::status_show(const std::string& text) {
    status_texts.push_back(text);
    status_open = true;
}

void ScriptedUi::status_close() { status_open = false; }

std::vector<std::string> ScriptedUi::texts() const {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.text);
    return out;
}

bool RecordingShell::open_url(const std::string& url) { calls.push_back("url " + url); return true; }
bool RecordingShell::open_mail(const std::string& a) { calls.push_back("mail " + a); return true; }
bool RecordingShell::open_folder(const std::string& p) { calls.push_back("folder " + p); return true; }
bool RecordingShell::run_fsck(const std::string& p) { calls.push_back("fsck " + p); return true; }
bool RecordingShell::reread_partition_table(const std::string& p) {
    calls.push_back("reread " + p);
    return true;
}
// Every other shell request reports success, but restart reports failure, so the caller goes on
// running after asking for it.
bool RecordingShell::restart() { calls.push_back("restart"); return false; }

std::string scratch_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a test (a suite's set-up) the folder is the process's own: ctest runs the tests of
    // one program in several processes at once.
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name()
                            : "suite." + std::to_string(getpid());
    // Parameterised test names contain '/', which would otherwise turn into nested folders.
    for (char& c : name)
        if (c == '/') c = '_';
    std::filesystem::path dir = std::filesystem::path(HALVORA_TEST_WORK_DIR) / name;
    // Removing first clears anything left by an earlier failed run, which the destructor keeps on
    // purpose.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

TestEnv::TestEnv() : dir(scratch_dir()) {
    paths.temp_dir = dir + "/state";
    paths.desktop_dir = dir + "/Desktop";
    paths.config_dir = dir + "/config";
    std::filesystem::create_directories(paths.desktop_dir);
    // State and config get private folders through paths_make_private_dir, while the desktop is a
    // plain folder.
    paths_make_private_dir(paths.temp_dir);
    paths_make_private_dir(paths.config_dir);
}

TestEnv::~TestEnv() {
    // A failed test keeps its folder so its images and logs can be inspected.
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
}

std::unique_ptr<Session> TestEnv::session(const std::vector<Attachment>& attachments) {
    // The seams point at this TestEnv's members, so a session made here must not outlive the
    // TestEnv.
    Seams seams{&ui, &clock, &random, &shell};
    return std::make_unique<Session>(seams, paths, machine_probe(attachments, true));
}

std::string TestEnv::file(const std::string& name) const { return dir + "/" + name; }

std::vector<std::string> TestEnv::cli_argv(const std::string& image, std::vector<std::string> args) const {
    // The command gets its own config and state folders, apart from those of in-process sessions,
    // so both can run in one test without sharing settings or logs.
    std::vector<std::string> argv = {HALVORA_CLI_PATH, "--no-probe", "--config-dir", dir + "/cli-config",
                                     "--temp-dir", dir + "/cli-state", "--disk", image};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

ToolRun TestEnv::run_cli(const std::string& image, std::vector<std::string> args) const {
    return run_tool(cli_argv(image, std::move(args)));
}

ToolRun TestEnv::run_cli(const std::string& image, std::vector<std::string> args,
                         const std::vector<std::string>& environment) const {
    std::vector<std::string> argv;
    // env(1) execs the command in its place, so a signal that ends it still shows.
    if (!environment.empty()) argv.push_back("env");
    argv.insert(argv.end(), environment.begin(), environment.end());
    const std::vector<std::string> cli = cli_argv(image, std::move(args));
    argv.insert(argv.end(), cli.begin(), cli.end());
    return run_tool(argv);
}

std::string TestEnv::cli_log() const {
    // The log is read from cli-state, the folder given as --temp-dir in cli_argv.
    const auto b = read_file_bytes(dir + "/cli-state/Halvora.log");
    return {b.begin(), b.end()};
}

}  // namespace halvora::test
