# cmake -P check_exports.cmake: fails when a shared library exports anything but the expected names,
# lacks one of them, or carries code that belongs to other programs only.
#   LIBRARY    the library file
#   FORMAT     ELF (exports read with `nm -D --defined-only`) or PE (`objdump -p`, the export name table)
#   EXPORT_TOOL  nm for ELF, objdump for PE
#   NM         nm that reads the library's own symbol table
#   EXPECTED   the exported names, comma-separated
#   FORBIDDEN  texts no symbol of the library may contain (demangled), comma-separated
foreach(var LIBRARY FORMAT EXPORT_TOOL NM EXPECTED)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_exports: ${var} not given")
  endif()
endforeach()
string(REPLACE "," ";" EXPECTED "${EXPECTED}")
string(REPLACE "," ";" FORBIDDEN "${FORBIDDEN}")
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "check_exports: ${LIBRARY} does not exist")
endif()

function(run_tool out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_exports: `${ARGN}` failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The exported names.
set(exported)
if(FORMAT STREQUAL "ELF")
  run_tool(text ${EXPORT_TOOL} -D --defined-only "${LIBRARY}")
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    # "address type name[@version]"
    if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^ @]+)")
      list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
  endforeach()
elseif(FORMAT STREQUAL "PE")
  run_tool(text ${EXPORT_TOOL} -p "${LIBRARY}")
  string(FIND "${text}" "[Ordinal/Name Pointer] Table" at)
  if(at GREATER_EQUAL 0)
    string(SUBSTRING "${text}" ${at} -1 table)
    string(REPLACE "\n" ";" lines "${table}")
    list(REMOVE_AT lines 0)
    foreach(line IN LISTS lines)
      # "\t[   0] Name"; the table ends at the first line of another form.
      if(line MATCHES "^[ \t]*\\[ *[0-9]+\\] ([^ \t]+)[ \t]*$")
        list(APPEND exported "${CMAKE_MATCH_1}")
      else()
        break()
      endif()
    endforeach()
  endif()
else()
  message(FATAL_ERROR "check_exports: FORMAT must be ELF or PE, not ${FORMAT}")
endif()

set(unexpected ${exported})
list(REMOVE_ITEM unexpected ${EXPECTED})
set(missing ${EXPECTED})
if(exported)
  list(REMOVE_ITEM missing ${exported})
endif()

# Code of other programs linked in: looked for in the library's own symbol table, local symbols
# included. A library without one cannot be checked, which is a failure too.
set(found)
if(FORBIDDEN)
  run_tool(symbols ${NM} -C --defined-only "${LIBRARY}")
  if(NOT symbols MATCHES "[0-9a-fA-F]+ [A-Za-z] ")
    message(FATAL_ERROR "check_exports: ${LIBRARY} has no symbol table to look for other programs' code in")
  endif()
  foreach(text IN LISTS FORBIDDEN)
    string(FIND "${symbols}" "${text}" at)
    if(at GREATER_EQUAL 0)
      list(APPEND found "${text}")
    endif()
  endforeach()
endif()

if(unexpected OR missing OR found)
  list(JOIN exported ", " exported_text)
  list(JOIN unexpected ", " unexpected_text)
  list(JOIN missing ", " missing_text)
  list(JOIN found ", " found_text)
  message(FATAL_ERROR "${LIBRARY}:\n"
                      "  exported:            ${exported_text}\n"
                      "  not meant to be:     ${unexpected_text}\n"
                      "  missing:             ${missing_text}\n"
                      "  other programs' code: ${found_text}")
endif()
list(LENGTH exported n)
message(STATUS "${LIBRARY}: exports exactly the ${n} expected names")
