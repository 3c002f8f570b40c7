# Run by the korvex_build_commit target at every build (cmake -P): writes
# OUT, a header defining KORVEX_COMMIT as the checkout's commit (12 hex
# digits, "-modified" when tracked files differ from it), or "" outside a
# git checkout. The file is rewritten only when that changes, so a build
# recompiles the one file that includes it only after a new commit.
#   cmake -DSOURCE_DIR=... -DOUT=... [-DGIT=...] -P BuildCommit.cmake
set(commit "")
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed)
    set(commit "${head}")
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND NOT changes STREQUAL "")
      string(APPEND commit "-modified")
    endif()
  endif()
endif()
set(text "#pragma once\n#define KORVEX_COMMIT \"${commit}\"\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
