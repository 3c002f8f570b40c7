#pragma once
// Shared pieces of the writer tests: a message client connected to a peer
// held in memory that records the wire, wire text split into lines, and
// temporary attachment files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/MemoryPeer.h"
#include "support/ScratchDir.h"
#include "writer/TIdMessageClient.h"

namespace writertest {

// A client whose writes go into a peer held in memory (the writer reads
// nothing, so the peer needs no script).
class Connection {
public:
    Connection() {
        io.SetHost("127.0.0.1");
        io.SetPort(25);
        io.Open();
        client.SetIOHandler(&io);
        client.OnStatus = [this](TIdBaseComponent*, TIdStatus status, const std::string& text) {
            if (status == TIdStatus::hsStatusText) statuses.push_back(text);
        };
        client.OnWorkBegin = [this](TIdBaseComponent*, TWorkMode mode, std::int64_t) {
            if (mode == TWorkMode::wmWrite) ++workBegins;
        };
        client.OnWorkEnd = [this](TIdBaseComponent*, TWorkMode mode) {
            if (mode == TWorkMode::wmWrite) ++workEnds;
        };
    }
    // Closes the connection and returns every byte the peer received.
    std::string Wire() {
        io.Close();
        return peer.Received();
    }

    MemoryPeer peer;
    MemoryIOHandler io{peer};
    TIdMessageClient client;
    std::vector<std::string> statuses;
    int workBegins = 0;
    int workEnds = 0;
};

// Wire text split at CR LF. Fails the test when a CR or LF stands alone or
// the text does not end with CR LF.
inline std::vector<std::string> SplitLines(const std::string& wire) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < wire.size()) {
        std::size_t at = wire.find("\r\n", start);
        if (at == std::string::npos) {
            ADD_FAILURE() << "wire does not end with CR LF: «" << wire.substr(start) << "»";
            break;
        }
        std::string line = wire.substr(start, at - start);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "bare CR or LF in «" << line << "»";
        lines.push_back(line);
        start = at + 2;
    }
    return lines;
}

// True for the date text of RFC 5322 section 3.3 as the writer forms it:
// "Sun, 5 Jan 2025 09:03:07 +0100".
inline bool IsDateText(const std::string& d) {
    static const std::string kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const std::string kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto digits = [&](std::size_t at, std::size_t n) {
        if (at + n > d.size()) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (d[at + i] < '0' || d[at + i] > '9') return false;
        return true;
    };
    if (d.size() < 30 || d.substr(3, 2) != ", ") return false;
    if (std::find(std::begin(kDays), std::end(kDays), d.substr(0, 3)) == std::end(kDays)) return false;
    std::size_t p = 5;
    std::size_t dayLen = digits(p, 2) ? 2 : 1;
    if (!digits(p, dayLen) || d[p] == '0') return false;
    p += dayLen;
    if (d[p] != ' ' || std::find(std::begin(kMonths), std::end(kMonths), d.substr(p + 1, 3)) == std::end(kMonths))
        return false;
    p += 4;
    if (d[p] != ' ' || !digits(p + 1, 4) || d[p + 5] != ' ') return false;
    p += 6;
    if (!digits(p, 2) || d[p + 2] != ':' || !digits(p + 3, 2) || d[p + 5] != ':' || !digits(p + 6, 2)) return false;
    p += 8;
    return d.size() == p + 6 && d[p] == ' ' && (d[p + 1] == '+' || d[p + 1] == '-') && digits(p + 2, 4);
}

// Checks the "Date: " line's form and replaces its value with "D".
inline std::vector<std::string> WithDateAsD(std::vector<std::string> lines) {
    for (auto& line : lines) {
        if (line.rfind("Date: ", 0) != 0) continue;
        EXPECT_TRUE(IsDateText(line.substr(6))) << line;
        line = "Date: D";
    }
    return lines;
}

// A file with the given bytes in a directory of its own, both deleted with
// the object.
class TempFile {
public:
    explicit TempFile(const std::string& content, const std::string& name = "file.bin")
        : dir_("writer"), path_(dir_.File(name, content)) {}
    const std::string& Path() const { return path_; }
    const std::string& Dir() const { return dir_.Dir(); }

private:
    ScratchDir dir_;
    std::string path_;
};

using Lines = std::vector<std::string>;

}  // namespace writertest
