# Header-only libraries from Debian packages, for both builds.
#
#   korvex_staged_headers(TARGET FOLDER MARKER PACKAGE)
#
# Copies /usr/include/FOLDER into the build tree and makes TARGET an
# interface library with that copy as a system include folder. The native
# build could use /usr/include directly; the Windows cross-build must not
# (it would see Linux's C library headers), so both use the copy. MARKER is
# a header inside FOLDER that proves the package is installed; PACKAGE is
# named when it is not.
function(korvex_staged_headers target folder marker package)
  set(source /usr/include/${folder})
  if(NOT EXISTS ${source}/${marker})
    message(FATAL_ERROR "${source}/${marker} is missing: install ${package} (scripts/deps.sh does)")
  endif()
  set(stage ${PROJECT_BINARY_DIR}/staged-include)
  file(COPY ${source} DESTINATION ${stage})
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${stage})
endfunction()
