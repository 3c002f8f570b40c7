// The secret store on Windows: the Credential Manager of the user, one
// generic credential "korvex:NAME" per secret, kept on this computer
// (CRED_PERSIST_LOCAL_MACHINE). The secret is kept as Windows keeps
// passwords, in UTF-16, so a credential made with
// "cmdkey /generic:korvex:NAME /user:... /pass" is read as well.
//
// A credential holds at most 2,560 bytes (CRED_MAX_CREDENTIAL_BLOB_SIZE),
// 1,280 characters; OAuth tokens are often longer. A longer secret goes in
// pieces: the first in "korvex:NAME", whose comment "korvex secret,
// pieces: N" gives their number, the others in "korvex-piece:K:NAME" (K
// from 2). (A comment, not a credential attribute: wine keeps no
// attributes. It is written every time, also "pieces: 1", since wine keeps
// the old comment of a credential rewritten without one.)
//
// The Credential Manager compares target names without regard to case, so
// names that differ only in case are one secret here.
#include "platform/SecretStore.h"

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/windows/WinText.h"

namespace secretstore {

namespace {

// CRED_MAX_CREDENTIAL_BLOB_SIZE since Windows 7 (mingw-w64's header still
// has the older 512).
constexpr DWORD kPieceBytes = 5 * 512;
const wchar_t* const kPiecesBefore = L"korvex secret, pieces: ";

void WipeBytes(void* data, std::size_t size) {
    if (data != nullptr && size > 0) ::SecureZeroMemory(data, size);
}

void WipeWide(std::wstring& s) {
    WipeBytes(s.data(), s.size() * sizeof(wchar_t));
    s.clear();
}

std::wstring MainTarget(const std::string& name) { return L"korvex:" + wintext::Widen(name); }

std::wstring PieceTarget(const std::string& name, std::size_t piece) {
    return L"korvex-piece:" + std::to_wstring(piece) + L":" + wintext::Widen(name);
}

// Frees what CredReadW handed out, after wiping the secret in it.
struct Credential {
    PCREDENTIALW p = nullptr;
    ~Credential() {
        if (p != nullptr) {
            WipeBytes(p->CredentialBlob, p->CredentialBlobSize);
            ::CredFree(p);
        }
    }
};

[[noreturn]] void Throw(DWORD error, const std::string& doing) {
    const std::string reason = wintext::SystemReason(error);
    if (error == ERROR_NO_SUCH_LOGON_SESSION) {
        throw ESecretStoreUnavailable(
            "No secret store is available here: the Windows Credential Manager keeps nothing for this logon (" +
            reason + ").");
    }
    throw ESecretStoreFailed("The Windows Credential Manager could not " + doing + ": " + reason);
}

// Reads one credential; false when it does not exist.
bool ReadCredential(const std::wstring& target, Credential& into, const std::string& doing) {
    if (::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &into.p)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_NOT_FOUND) return false;
    Throw(error, doing);
}

// The number of pieces a main credential names: 1 without the comment
// (a secret in one piece, or a credential made by another program), 0 when
// the number cannot be read.
std::size_t PiecesOf(const CREDENTIALW& c) {
    if (c.Comment == nullptr) return 1;
    const std::wstring comment = c.Comment;
    const std::wstring before = kPiecesBefore;
    if (comment.size() <= before.size() || comment.compare(0, before.size(), before) != 0) return 1;
    std::size_t n = 0;
    for (std::size_t i = before.size(); i < comment.size(); ++i) {
        const wchar_t d = comment[i];
        if (d < L'0' || d > L'9' || n > 100000) return 0;
        n = n * 10 + static_cast<std::size_t>(d - L'0');
    }
    return n;
}

void Write(const std::wstring& target, const std::wstring& user, const BYTE* blob, DWORD size,
           const std::wstring& comment, const std::string& doing) {
    CREDENTIALW c{};
    c.Type = CRED_TYPE_GENERIC;
    c.TargetName = const_cast<wchar_t*>(target.c_str());
    c.Comment = comment.empty() ? nullptr : const_cast<wchar_t*>(comment.c_str());
    c.CredentialBlobSize = size;
    c.CredentialBlob = const_cast<BYTE*>(blob);
    c.Persist = CRED_PERSIST_LOCAL_MACHINE;
    c.UserName = const_cast<wchar_t*>(user.c_str());
    if (!::CredWriteW(&c, 0)) Throw(::GetLastError(), doing);
}

// Deletes one credential; false when it did not exist.
bool Delete(const std::wstring& target, const std::string& doing) {
    if (::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_NOT_FOUND) return false;
    Throw(error, doing);
}

// Deletes the pieces from `first` on: every one up to `known`, then on
// while more are found (left over by an interrupted store).
void DeletePieces(const std::string& name, std::size_t first, std::size_t known, const std::string& doing) {
    for (std::size_t k = first;; ++k) {
        if (!Delete(PieceTarget(name, k), doing) && k > known) break;
    }
}

void Check(const std::string& name) {
    if (std::string problem = NameProblem(name); !problem.empty()) throw ESecretStoreFailed(problem);
}

}  // namespace

std::string StoreName() { return "the Windows Credential Manager"; }

std::optional<std::string> Read(const std::string& name) {
    Check(name);
    const std::string doing = "read the secret \"" + name + "\"";
    Credential main;
    if (!ReadCredential(MainTarget(name), main, doing)) return std::nullopt;
    const std::size_t pieces = PiecesOf(*main.p);
    if (pieces == 0)
        throw ESecretStoreFailed("The secret \"" + name + "\" in " + StoreName() + " is damaged: store it again.");
    std::vector<BYTE> blob(main.p->CredentialBlob, main.p->CredentialBlob + main.p->CredentialBlobSize);
    for (std::size_t k = 2; k <= pieces; ++k) {
        Credential piece;
        if (!ReadCredential(PieceTarget(name, k), piece, doing)) {
            WipeBytes(blob.data(), blob.size());
            throw ESecretStoreFailed("The secret \"" + name + "\" in " + StoreName() +
                                     " is incomplete (a piece is missing): store it again.");
        }
        blob.insert(blob.end(), piece.p->CredentialBlob, piece.p->CredentialBlob + piece.p->CredentialBlobSize);
    }
    std::string secret;
    if (blob.size() % 2 == 0) {
        std::wstring wide(blob.size() / 2, L'\0');
        std::memcpy(wide.data(), blob.data(), blob.size());
        // A password typed into the Credential Manager may end in NULs.
        while (!wide.empty() && wide.back() == L'\0') wide.pop_back();
        secret = wintext::Narrow(wide);
        WipeWide(wide);
    } else {
        // Not UTF-16: another program kept bytes; take them as they are.
        secret.assign(reinterpret_cast<const char*>(blob.data()), blob.size());
    }
    WipeBytes(blob.data(), blob.size());
    return secret;
}

bool Store(const std::string& name, const std::string& secret) {
    Check(name);
    if (std::string problem = SecretProblem(secret); !problem.empty()) throw ESecretStoreFailed(problem);
    const std::string doing = "store the secret \"" + name + "\"";
    std::size_t oldPieces = 0;
    {
        Credential old;
        if (ReadCredential(MainTarget(name), old, doing)) oldPieces = std::max<std::size_t>(PiecesOf(*old.p), 1);
    }
    std::wstring wide = wintext::Widen(secret);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(wide.data());
    const std::size_t size = wide.size() * sizeof(wchar_t);
    const std::size_t pieces = (size + kPieceBytes - 1) / kPieceBytes;
    const std::wstring user = wintext::Widen(name);
    try {
        // The pieces first, the credential that names them last.
        for (std::size_t k = pieces; k >= 2; --k) {
            const std::size_t at = (k - 1) * kPieceBytes;
            Write(PieceTarget(name, k), user, bytes + at,
                  static_cast<DWORD>(std::min<std::size_t>(kPieceBytes, size - at)),
                  L"korvex secret, piece " + std::to_wstring(k) + L" of " + std::to_wstring(pieces), doing);
        }
        const std::wstring comment = kPiecesBefore + std::to_wstring(pieces);
        Write(MainTarget(name), user, bytes, static_cast<DWORD>(std::min<std::size_t>(kPieceBytes, size)), comment,
              doing);
    } catch (...) {
        WipeWide(wide);
        throw;
    }
    WipeWide(wide);
    DeletePieces(name, pieces + 1, oldPieces, doing);
    return oldPieces > 0;
}

bool Remove(const std::string& name) {
    Check(name);
    const std::string doing = "remove the secret \"" + name + "\"";
    std::size_t pieces = 0;
    {
        Credential main;
        if (ReadCredential(MainTarget(name), main, doing)) pieces = std::max<std::size_t>(PiecesOf(*main.p), 1);
    }
    const bool removed = Delete(MainTarget(name), doing);
    DeletePieces(name, 2, pieces, doing);
    return removed;
}

bool InputIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::optional<std::string> FirstLineOfInput() {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string line;
    bool sawAny = false;
    char c = 0;
    // One byte at a time: what follows the first line stays unread.
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(in, &c, 1, &got, nullptr)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
            Wipe(line);
            throw ESecretUnavailable("Cannot read standard input: " + wintext::SystemReason(error));
        }
        if (got == 0) break;
        sawAny = true;
        if (c == '\n') break;
        if (line.size() >= secrets::kMaxSecretBytes) {
            Wipe(line);
            throw ESecretUnavailable("The first line of standard input is longer than " +
                                     std::to_string(secrets::kMaxSecretBytes) + " bytes.");
        }
        line.push_back(c);
    }
    c = 0;
    if (!sawAny) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace secretstore
