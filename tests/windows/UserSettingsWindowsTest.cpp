// The settings file on Windows: the folder under %APPDATA%, paths written
// in the file taken from its folder, and a file whose path is not ASCII
// read through the settings reader.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/SettingsFile.h"
#include "platform/UserSettings.h"
#include "platform/windows/WinText.h"

TEST(WindowsUserSettings, FolderIsUnderAppData) {
    wchar_t saved[MAX_PATH] = {};
    // GetEnvironmentVariableW returns 0 when the variable is unset, so had > 0 decides at the end
    // whether to restore the value or delete the variable.
    const DWORD had = ::GetEnvironmentVariableW(L"APPDATA", saved, MAX_PATH);
    ::SetEnvironmentVariableW(L"APPDATA", L"C:\\Users\\\u00e9l\u00e8ve\\AppData\\Roaming");
    // The UTF-16 variable comes back as UTF-8, with "\korvex" added as the last component.
    EXPECT_EQ(usersettings::Folder(), "C:\\Users\\\xC3\xA9l\xC3\xA8ve\\AppData\\Roaming\\korvex");
    EXPECT_EQ(settings::DefaultSettingsPath(), "C:\\Users\\\xC3\xA9l\xC3\xA8ve\\AppData\\Roaming\\korvex\\korvex.toml");
    // Without the variable, the known folder of the profile.
    ::SetEnvironmentVariableW(L"APPDATA", nullptr);
    const std::string known = usersettings::Folder();
    EXPECT_GT(known.size(), std::string("\\korvex").size());
    // "\\korvex" is 7 characters, so the last 7 characters must be that folder name.
    EXPECT_EQ(known.substr(known.size() - 7), "\\korvex");
    ::SetEnvironmentVariableW(L"APPDATA", had > 0 ? saved : nullptr);
}

TEST(WindowsUserSettings, PathsBesideTheFile) {
    struct Case {
        std::string file, path, expected;
    };
    // Relative paths join the settings file's folder and keep its separator style. Drive paths,
    // UNC paths and root-relative paths are returned unchanged. A bare file name with no folder,
    // or an empty path, stays as given.
    const Case cases[] = {
        {"C:\\cfg\\korvex.toml", "ca.pem", "C:\\cfg\\ca.pem"},
        {"C:\\cfg\\korvex.toml", "certs\\ca.pem", "C:\\cfg\\certs\\ca.pem"},
        {"C:/cfg/korvex.toml", "ca.pem", "C:/cfg/ca.pem"},
        {"C:\\cfg\\korvex.toml", "D:\\other\\ca.pem", "D:\\other\\ca.pem"},
        {"C:\\cfg\\korvex.toml", "D:/other/ca.pem", "D:/other/ca.pem"},
        {"C:\\cfg\\korvex.toml", "\\\\server\\share\\ca.pem", "\\\\server\\share\\ca.pem"},
        {"C:\\cfg\\korvex.toml", "\\root\\ca.pem", "\\root\\ca.pem"},
        {"korvex.toml", "ca.pem", "ca.pem"},
        {"C:\\cfg\\korvex.toml", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(usersettings::PathBeside(c.file, c.path), c.expected) << c.path;
}

TEST(WindowsUserSettings, ReadsAFileWhosePathIsNotAscii) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      (L"korvex-einstellungen-\u00fc-" + std::to_wstring(::GetCurrentProcessId()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / L"k\u00f6rvex.toml";
    std::ofstream(file, std::ios::binary)
        << "[account.work]\r\nserver = \"smtp.example.com\"\r\ncacert = \"ca.pem\"\r\n";
    // The reader takes a UTF-8 string, so the non-ASCII wide path is narrowed first.
    const std::string path = wintext::Narrow(file.wstring());
    const settings::SettingsFile read = settings::ReadSettingsFile(path);
    ASSERT_EQ(read.accounts.size(), 1u);
    // The origin names the file and line, and server stands on the file's second line.
    EXPECT_EQ(read.accounts[0].server->origin.Where(), path + ":2");
    // cacert is relative, so it resolves to the settings file's own folder.
    EXPECT_EQ(read.accounts[0].cacert->value, wintext::Narrow((dir / L"ca.pem").wstring()));
    EXPECT_TRUE(read.warnings.empty());

    const usersettings::FileText missing = usersettings::ReadWholeFile(path + ".missing", 1024);
    EXPECT_EQ(missing.status, usersettings::FileText::Status::Missing);
    const usersettings::FileText folder = usersettings::ReadWholeFile(wintext::Narrow(dir.wstring()), 1024);
    EXPECT_EQ(folder.status, usersettings::FileText::Status::Failed);
    EXPECT_FALSE(folder.reason.empty());
    // The second argument is a size limit; a file longer than 10 bytes gives TooLarge rather than
    // a truncated text.
    EXPECT_EQ(usersettings::ReadWholeFile(path, 10).status, usersettings::FileText::Status::TooLarge);
    std::filesystem::remove_all(dir);
}
