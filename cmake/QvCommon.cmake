# Compiler flags, sanitizers and the helpers every folder uses.

add_compile_options(-Wall -Wextra -fstack-protector-strong)
# The sanitizers check every access themselves; fortified libc calls are for
# the builds that ship.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT QV_WITH_ASAN)
  add_compile_definitions(_FORTIFY_SOURCE=2)
endif()
add_link_options(-Wl,-z,relro,-z,now)

# QV_LINKER: another linker for the compiler driver (-fuse-ld=), e.g. lld.
set(QV_LINKER "" CACHE STRING "Linker passed to the compiler driver as -fuse-ld=")
if(QV_LINKER)
  add_link_options(-fuse-ld=${QV_LINKER})
endif()

if(QV_WITH_ASAN)
  add_compile_options(-fsanitize=address -fno-omit-frame-pointer)
  # GCC 12 reports false maybe-uninitialized warnings inside <regex> under ASan.
  add_compile_options(-Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address)
endif()
if(QV_WITH_TSAN)
  if(QV_WITH_ASAN)
    message(FATAL_ERROR "QV_WITH_TSAN and QV_WITH_ASAN exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(QV_WITH_UBSAN)
  add_compile_options(-fsanitize=undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=undefined)
endif()

# qv_add_library(NAME [LIBS ...] [PRIVATE_LIBS ...]): one static, position-independent
# library from every .cpp below the current folder except main.cpp files and
# the subfolders that build a library of their own (those with a CMakeLists.txt).
# LIBS are what the library's headers expose; PRIVATE_LIBS only its sources use.
function(qv_add_library name)
  cmake_parse_arguments(A "" "" "LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  file(GLOB_RECURSE _lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(_l ${_lists})
    get_filename_component(_sub ${_l} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${_sub}/")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${A_LIBS} ${A_PRIVATE_LIBS})
  endif()
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt.
function(qv_add_subfolders)
  file(GLOB _subs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_d ${_subs})
    if(IS_DIRECTORY ${_d} AND EXISTS ${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endfunction()
