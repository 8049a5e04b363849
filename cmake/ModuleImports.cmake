# Writes the linker's dynamic list for a program that opens modules: the
# symbols the modules leave undefined, so the program exports what they call
# of it and keeps the rest of its symbols to itself.
#   cmake -DNM=nm -DOUTPUT=list -P ModuleImports.cmake module.so...
# The list is rewritten only when it changes, so the program relinks only then.
set(modules "")
set(take OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last})
  if(take)
    list(APPEND modules "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} MATCHES "ModuleImports\\.cmake$")
    set(take ON)
  endif()
endforeach()

set(symbols "")
foreach(module IN LISTS modules)
  execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${module}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot read the undefined symbols of ${module}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${out}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[@ ].*" "" name "${line}")
    list(APPEND symbols "${name}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES symbols)
list(SORT symbols)

set(text "{\n")
foreach(name IN LISTS symbols)
  string(APPEND text "  ${name};\n")
endforeach()
string(APPEND text "};\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
