"""The layer check against small fake source trees: a clean tree passes
(with everything the layers allow in it), and each fault planted in it
makes the check fail with exactly the offences expected."""
import contextlib
import io
import os
import shutil
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# Four layers as the real root lists them, plus a test folder. Each file
# holds something the layers allow, so the clean run proves it passes.
CLEAN_TREE = {
    "CMakeLists.txt": """
        include(cmake/Staged.cmake)
        korvex_staged_headers(staged_json nlohmann json.hpp nlohmann-json3-dev)
        # Libraries, lowest layer first.
        add_subdirectory(platform)  # korvex_platform
        add_subdirectory(coders)
        add_subdirectory(smtp)
        add_subdirectory(app)
        if(BUILD_TESTING)
          add_subdirectory(tests)
        endif()
    """,
    "cmake/Staged.cmake": """
        function(korvex_staged_headers target folder marker package)
        endfunction()
    """,
    "platform/CMakeLists.txt": """
        add_library(korvex_platform STATIC Bytes.cpp)
        if(NOT WIN32)
          add_library(korvex_engine OBJECT posix/Engine.cpp)
          target_link_libraries(korvex_engine PUBLIC korvex_platform OpenSSL::SSL)
          target_link_libraries(korvex_platform PUBLIC ${CMAKE_DL_LIBS})
        endif()
    """,
    "platform/Bytes.h": """
        #pragma once
        #include <string>
    """,
    "platform/Bytes.cpp": """
        #include "platform/Bytes.h"
        #ifdef _WIN32
        #include <windows.h>
        #elif defined(__linux__) || defined(__FreeBSD__)
        #include <unistd.h>
        #endif
    """,
    "platform/posix/Engine.cpp": """
        #include "platform/Bytes.h"
        #include <openssl/ssl.h>
    """,
    "coders/CMakeLists.txt": """
        add_library(korvex_coders STATIC Base64.cpp)
        target_link_libraries(korvex_coders PUBLIC korvex_platform)
    """,
    "coders/Base64.h": """
        #pragma once
        #include "platform/Bytes.h"
        #include <cstdint>
        #include <string_view>
    """,
    "coders/Base64.cpp": """
        #include "coders/Base64.h"  // #include <windows.h> in a comment
        /* #ifdef _WIN32
           #endif */
        #if __cplusplus >= 202002L && defined(__cpp_lib_span) && __has_include(<span>)
        #include <span>
        #endif
        #define KORVEX_LINE_LENGTH 76
        #ifndef NDEBUG
        #endif
    """,
    "smtp/CMakeLists.txt": """
        add_library(korvex_smtp STATIC TIdSMTP.cpp)
        target_link_libraries(korvex_smtp PUBLIC korvex_coders)
    """,
    "smtp/TIdSMTP.h": """
        #pragma once
        #include "coders/Base64.h"
    """,
    "smtp/TIdSMTP.cpp": """
        #include "smtp/TIdSMTP.h"
    """,
    "app/CMakeLists.txt": """
        add_library(korvex_app STATIC Program.cpp)
        file(COPY ${KORVEX_TOMLPP_INCLUDE}/toml++ DESTINATION ${PROJECT_BINARY_DIR}/staged-include)
        target_link_libraries(korvex_app PUBLIC korvex_smtp
                                                korvex_platform)
        target_link_libraries(korvex_app PRIVATE staged_json)
        add_executable(korvex main.cpp)
        target_link_libraries(korvex PRIVATE korvex_app)
    """,
    "app/Program.cpp": """
        #include "smtp/TIdSMTP.h"
        #include "platform/Bytes.h"
        #include <nlohmann/json.hpp>
        #include <toml++/toml.h>
    """,
    "tests/CMakeLists.txt": """
        add_library(korvex_test_support STATIC support/Peer.cpp)
        target_link_libraries(korvex_test_support PUBLIC korvex_app)
    """,
    "tests/support/Peer.cpp": """
        #include <unistd.h>
        #ifdef _WIN32
        #endif
    """,
}

LINK_ORDER = ("{cmake}: korvex_coders links korvex_smtp, which is added after it: a library links only libraries "
              "added before it (the order of the root CMakeLists.txt)")

UPWARD_LINK = "target_link_libraries(korvex_coders PUBLIC korvex_smtp)\n"
SELF_LINK = "target_link_libraries(korvex_smtp PRIVATE korvex_smtp)\n"

# (name, files changed or added, offences expected)
FAULTS = [
    ("upward link with an upward include: the link silences the include, the order does not", {
        "coders/CMakeLists.txt": """
            add_library(korvex_coders STATIC Base64.cpp)
            target_link_libraries(korvex_coders PUBLIC korvex_platform korvex_smtp)
        """,
        "coders/Base64.cpp": '#include "smtp/TIdSMTP.h"\n',
    }, [LINK_ORDER.format(cmake="coders/CMakeLists.txt")]),
    ("upward link written in a later folder's CMake file", {
        "app/CMakeLists.txt": CLEAN_TREE["app/CMakeLists.txt"] + UPWARD_LINK,
    }, [LINK_ORDER.format(cmake="app/CMakeLists.txt")]),
    ("upward link through a variable", {
        "coders/CMakeLists.txt": """
            add_library(korvex_coders STATIC Base64.cpp)
            set(korvex_coders_uses korvex_smtp)
            target_link_libraries(korvex_coders PUBLIC korvex_platform ${korvex_coders_uses})
        """,
    }, [LINK_ORDER.format(cmake="coders/CMakeLists.txt")]),
    ("upward link planted by the tests' CMake file", {
        "tests/CMakeLists.txt": CLEAN_TREE["tests/CMakeLists.txt"] + UPWARD_LINK,
    }, [LINK_ORDER.format(cmake="tests/CMakeLists.txt")]),
    ("a library linking itself", {
        "smtp/CMakeLists.txt": CLEAN_TREE["smtp/CMakeLists.txt"] + SELF_LINK,
    }, ["smtp/CMakeLists.txt: korvex_smtp links korvex_smtp, which is added after it: a library links only "
        "libraries added before it (the order of the root CMakeLists.txt)"]),
    ("upward include without a link", {
        "coders/Base64.cpp": '#include "coders/Base64.h"\n#include "smtp/TIdSMTP.h"\n',
    }, ["coders/Base64.cpp:2: korvex_coders includes smtp/TIdSMTP.h of korvex_smtp, which it does not link"]),
    ("upward include written as a relative path", {
        "coders/Base64.cpp": '#include "../smtp/TIdSMTP.h"\n',
    }, ['coders/Base64.cpp:1: korvex_coders includes "../smtp/TIdSMTP.h": write it "smtp/TIdSMTP.h"',
        "coders/Base64.cpp:1: korvex_coders includes smtp/TIdSMTP.h of korvex_smtp, which it does not link"]),
    ("upward include in angle brackets", {
        "coders/Base64.cpp": "#include <smtp/TIdSMTP.h>\n",
    }, ['coders/Base64.cpp:1: korvex_coders includes <smtp/TIdSMTP.h>: write it "smtp/TIdSMTP.h"',
        "coders/Base64.cpp:1: korvex_coders includes smtp/TIdSMTP.h of korvex_smtp, which it does not link"]),
    ("sideways include between folders that do not link each other", {
        "platform/Bytes.cpp": '#include "coders/Base64.h"\n',
    }, ["platform/Bytes.cpp:1: korvex_platform includes coders/Base64.h of korvex_coders, which it does not link"]),
    ("bare same-folder include in platform/", {
        "platform/Bytes.cpp": '#include "Bytes.h"\n',
    }, ['platform/Bytes.cpp:1: korvex_platform includes "Bytes.h": write it "platform/Bytes.h"']),
    ("bare same-folder include above platform/", {
        "smtp/TIdSMTP.cpp": '#include "TIdSMTP.h"\n',
    }, ['smtp/TIdSMTP.cpp:1: korvex_smtp includes "TIdSMTP.h": write it "smtp/TIdSMTP.h"']),
    ("quoted include of no file", {
        "smtp/TIdSMTP.cpp": '#include "smtp/Missing.h"\n',
    }, ['smtp/TIdSMTP.cpp:1: korvex_smtp includes "smtp/Missing.h", which is no file of the tree']),
    ("computed include", {
        "smtp/TIdSMTP.cpp": "#define KORVEX_HEADER <unistd.h>\n#include KORVEX_HEADER\n",
    }, ["smtp/TIdSMTP.cpp:2: korvex_smtp includes a computed name (KORVEX_HEADER): write the header's name"]),
    ("C++ file in a folder the root does not add", {
        "net/Socket.cpp": "#include <sys/socket.h>\n",
    }, ["net/Socket.cpp: is in no library folder (the root CMakeLists.txt adds none above it)"]),
]

# A system header or a question about the system, planted above platform/.
SYSTEM_FAULTS = [
    ("#include <ifaddrs.h>", "includes the system header <ifaddrs.h>"),
    ("#include <winsock.h>", "includes the system header <winsock.h>"),
    ("#include <sys/socket.h>", "includes the system header <sys/socket.h>"),
    ("#include <mach/mach_time.h>", "includes the system header <mach/mach_time.h>"),
    ("#include <stdio.h>", "includes the system header <stdio.h>"),
    ("#include_next <unistd.h>", "includes the system header <unistd.h>"),
    ("#ifdef WIN32", "asks which system it is built for (#ifdef ... WIN32)"),
    ("#ifdef _WIN32", "asks which system it is built for (#ifdef ... _WIN32)"),
    ("#if defined(__FreeBSD__)", "asks which system it is built for (#if ... __FreeBSD__)"),
    ("#if __APPLE__", "asks which system it is built for (#if ... __APPLE__)"),
    ("#ifndef _MSC_VER", "asks which system it is built for (#ifndef ... _MSC_VER)"),
    ("#if defined(KORVEX_X) && defined(unix)", "asks which system it is built for (#if ... unix)"),
    ("#elif __linux__", "asks which system it is built for (#elif ... __linux__)"),
    ("#if defined(KORVEX_X) || \\\n    defined(__sun)", "asks which system it is built for (#if ... __sun)"),
    ("#define _GNU_SOURCE", "asks which system it is built for (#define ... _GNU_SOURCE)"),
    ("#if __has_include(<windows.h>)", "asks for the system header <windows.h>"),
]


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(textwrap.dedent(text).lstrip("\n"))


class LayerCheckTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="korvex-layers-")
        self.addCleanup(shutil.rmtree, self.root)

    def check(self, changes):
        tree = os.path.join(self.root, str(len(os.listdir(self.root))))
        write_tree(tree, {**CLEAN_TREE, **changes})
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = check_layers.main(tree)
        return status, out.getvalue().splitlines()

    def test_clean_tree_passes(self):
        self.assertEqual(self.check({}), (0, []))

    def test_each_fault_fails_with_its_offences(self):
        for name, changes, expected in FAULTS:
            with self.subTest(name):
                status, lines = self.check(changes)
                self.assertEqual(status, 1)
                self.assertCountEqual(lines, expected)

    def test_each_system_question_above_platform_fails(self):
        for code, offence in SYSTEM_FAULTS:
            with self.subTest(code):
                text = '#include "coders/Base64.h"\n' + code + ("\n#endif\n" if code.startswith("#if") else "\n")
                status, lines = self.check({"coders/Base64.cpp": text})
                self.assertEqual(status, 1)
                self.assertEqual(lines, [f"coders/Base64.cpp:2: korvex_coders {offence}"])

    def test_platform_may_ask_all_of_it(self):
        text = "\n".join(code for code, _ in SYSTEM_FAULTS) + "\n#endif\n" * 7
        self.assertEqual(self.check({"platform/posix/Engine.cpp": text}), (0, []))


if __name__ == "__main__":
    unittest.main()
