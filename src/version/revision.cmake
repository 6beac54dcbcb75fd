# Writes OUTPUT with the commit of SOURCE_DIR (empty outside git), only when it changed.
find_program(GIT git)
set(revision "")
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  # Only hex digits reach the source; anything else means no usable answer.
  if(failed OR NOT revision MATCHES "^[0-9a-f]+$")
    set(revision "")
  endif()
endif()
set(content "// Written by revision.cmake at build time.\n#include \"version/version.h\"\n\nnamespace kasse {\n\nstd::string_view SourceRevision()\n{\n    return \"${revision}\";\n}\n\n} // namespace kasse\n")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
