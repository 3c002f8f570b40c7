// The secret store on Windows as the Credential Manager itself sees it:
// the generic credential "korvex:NAME" in UTF-16, one made as cmdkey makes
// them, the pieces of a long token and that nothing of them is left
// behind; and korvex.exe storing and removing a piped secret.
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <random>
#include <string>
#include <vector>

#include "platform/SecretStore.h"
#include "platform/windows/WinText.h"

namespace {

// Names of this run only (wine gives its processes the same ids again).
std::string Unique(const std::string& tag) {
    static const std::string run = std::to_string(std::random_device{}());
    return "wintest-" + run + "-" + tag;
}

// The targets of the credentials that begin with `prefix` and end with
// `suffix` (the system's filter knows a prefix only).
std::vector<std::wstring> Targets(const std::wstring& prefix, const std::wstring& suffix) {
    DWORD count = 0;
    PCREDENTIALW* list = nullptr;
    std::vector<std::wstring> targets;
    if (!::CredEnumerateW((prefix + L"*").c_str(), 0, &count, &list)) return targets;
    for (DWORD i = 0; i < count; ++i) {
        const std::wstring target = list[i]->TargetName;
        if (target.size() >= suffix.size() && target.compare(target.size() - suffix.size(), suffix.size(), suffix) == 0)
            targets.push_back(target);
    }
    ::CredFree(list);
    return targets;
}

struct Stored {
    bool found = false;
    std::wstring blob;  // the blob as UTF-16
    DWORD persist = 0;
    std::wstring comment;
};

Stored ReadDirectly(const std::wstring& target) {
    Stored r;
    PCREDENTIALW c = nullptr;
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &c)) return r;
    r.found = true;
    r.blob.assign(reinterpret_cast<const wchar_t*>(c->CredentialBlob), c->CredentialBlobSize / sizeof(wchar_t));
    r.persist = c->Persist;
    if (c->Comment != nullptr) r.comment = c->Comment;
    ::CredFree(c);
    return r;
}

bool WriteDirectly(const std::wstring& target, const void* blob, DWORD size) {
    CREDENTIALW c{};
    c.Type = CRED_TYPE_GENERIC;
    c.TargetName = const_cast<wchar_t*>(target.c_str());
    c.CredentialBlob = static_cast<BYTE*>(const_cast<void*>(blob));
    c.CredentialBlobSize = size;
    c.Persist = CRED_PERSIST_LOCAL_MACHINE;
    wchar_t user[] = L"me@example.com";
    c.UserName = user;
    return ::CredWriteW(&c, 0) != 0;
}

struct ExeRun {
    DWORD status = 999;
    std::string output;
};

// Runs korvex.exe with `arguments` and `input` on a pipe as its standard
// input.
ExeRun RunKorvex(const std::wstring& arguments, const std::string& input) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, inRead = nullptr, inWrite = nullptr;
    EXPECT_TRUE(::CreatePipe(&outRead, &outWrite, &sa, 0));
    EXPECT_TRUE(::CreatePipe(&inRead, &inWrite, &sa, 0));
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = outWrite;
    si.hStdError = outWrite;
    si.hStdInput = inRead;
    PROCESS_INFORMATION pi{};
    const std::wstring exe = wintext::Widen(KORVEX_EXE);
    std::wstring line = L"korvex " + arguments;
    const BOOL started =
        ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    ::CloseHandle(outWrite);
    ::CloseHandle(inRead);
    ExeRun run;
    if (!started) {
        ADD_FAILURE() << "CreateProcessW: " << wintext::SystemReason(::GetLastError());
        ::CloseHandle(outRead);
        ::CloseHandle(inWrite);
        return run;
    }
    DWORD written = 0;
    ::WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    ::CloseHandle(inWrite);
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(outRead, buf, sizeof buf, &got, nullptr) && got > 0) run.output.append(buf, got);
    ::WaitForSingleObject(pi.hProcess, 30000);
    ::GetExitCodeProcess(pi.hProcess, &run.status);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(outRead);
    return run;
}

}  // namespace

// "korvex:NAME", kept on this computer, the secret in UTF-16: what the
// Credential Manager shows, and what cmdkey reads and writes.
TEST(WindowsSecretStore, OneGenericCredentialInUtf16) {
    const std::string name = Unique("plain \xC3\xBC");
    const std::wstring target = L"korvex:" + wintext::Widen(name);
    secretstore::Store(name, "p\xC3\xA4ss word");
    Stored r = ReadDirectly(target);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.blob, L"p\u00e4ss word");
    EXPECT_EQ(r.persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
    EXPECT_EQ(r.comment, L"korvex secret, pieces: 1");
    EXPECT_TRUE(secretstore::Remove(name));
    EXPECT_FALSE(ReadDirectly(target).found);
}

// A credential made by another program (cmdkey /generic:korvex:NAME
// /user:... /pass) is read; so is one whose blob holds plain bytes.
TEST(WindowsSecretStore, CredentialsMadeElsewhereAreRead) {
    const std::string name = Unique("cmdkey");
    const std::wstring password = L"typed \u20ac in cmdkey";
    ASSERT_TRUE(WriteDirectly(L"korvex:" + wintext::Widen(name), password.data(),
                              static_cast<DWORD>(password.size() * sizeof(wchar_t))));
    EXPECT_EQ(secretstore::Read(name), "typed \xE2\x82\xAC in cmdkey");
    const std::string bytes = "odd";
    ASSERT_TRUE(WriteDirectly(L"korvex:" + wintext::Widen(name), bytes.data(), 3));
    EXPECT_EQ(secretstore::Read(name), "odd");
    EXPECT_TRUE(secretstore::Remove(name));
}

// A 16 KB token takes 13 credentials of at most 2,560 bytes; a short
// secret after it, and the removal, leave none of the pieces behind. A
// missing piece is reported, not read as a shorter secret.
TEST(WindowsSecretStore, LongTokensGoInPiecesAndLeaveNothingBehind) {
    const std::string name = Unique("token");
    const std::wstring suffix = L":" + wintext::Widen(name);
    const std::string token(16 * 1024, 'T');
    secretstore::Store(name, token);
    Stored main = ReadDirectly(L"korvex:" + wintext::Widen(name));
    ASSERT_TRUE(main.found);
    EXPECT_EQ(main.blob.size() * sizeof(wchar_t), 2560u);
    EXPECT_EQ(main.comment, L"korvex secret, pieces: 13");
    EXPECT_EQ(Targets(L"korvex-piece:", suffix).size(), 12u);
    EXPECT_EQ(secretstore::Read(name), token);

    secretstore::Store(name, "short");
    EXPECT_EQ(Targets(L"korvex-piece:", suffix).size(), 0u);
    EXPECT_EQ(secretstore::Read(name), "short");

    secretstore::Store(name, token);
    ASSERT_TRUE(::CredDeleteW((L"korvex-piece:7:" + wintext::Widen(name)).c_str(), CRED_TYPE_GENERIC, 0));
    try {
        secretstore::Read(name);
        ADD_FAILURE() << "a token with a missing piece was read";
    } catch (const ESecretStoreFailed& e) {
        EXPECT_NE(e.Message().find("is incomplete"), std::string::npos) << e.Message();
    }
    EXPECT_TRUE(secretstore::Remove(name));
    EXPECT_EQ(Targets(L"korvex-piece:", suffix).size(), 0u);
    EXPECT_EQ(Targets(L"korvex:" + wintext::Widen(name), L"").size(), 0u);
}

// korvex.exe stores the first line of a pipe, sends nothing, and removes
// it again; a second removal finds nothing (status 2).
TEST(WindowsSecretStore, KorvexStoresAndRemovesAPipedSecret) {
    const std::string name = Unique("exe");
    const std::wstring wideName = wintext::Widen(name);
    ExeRun stored = RunKorvex(L"\"/STORESECRET:" + wideName + L"\"", "piped s3cret\r\nnot this\r\n");
    EXPECT_EQ(stored.status, 0u) << stored.output;
    EXPECT_NE(stored.output.find("is stored in the Windows Credential Manager; use it with /SECRET:store:" + name),
              std::string::npos)
        << stored.output;
    EXPECT_EQ(stored.output.find("s3cret"), std::string::npos) << stored.output;
    EXPECT_EQ(secretstore::Read(name), "piped s3cret");

    ExeRun removed = RunKorvex(L"\"/DELETESECRET:" + wideName + L"\"", "");
    EXPECT_EQ(removed.status, 0u) << removed.output;
    EXPECT_EQ(secretstore::Read(name), std::nullopt);
    ExeRun again = RunKorvex(L"\"/DELETESECRET:" + wideName + L"\"", "");
    EXPECT_EQ(again.status, 2u) << again.output;
    EXPECT_NE(again.output.find("There is no secret \"" + name + "\" in the Windows Credential Manager."),
              std::string::npos)
        << again.output;
}
