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

# qv_add_library(NAME [FILES ...] [LIBS ...] [PRIVATE_LIBS ...]): one static,
# position-independent library. FILES names its sources and headers in the
# current folder; without FILES it takes every .cpp below the current folder
# except main.cpp files, the files that other libraries of this folder named
# as theirs (declare those first), and the subfolders that build a library of
# their own (those with a CMakeLists.txt).
# LIBS are what the library's headers expose; PRIVATE_LIBS only its sources use.
function(qv_add_library name)
  cmake_parse_arguments(A "" "" "FILES;LIBS;PRIVATE_LIBS" ${ARGN})
  set(_files "")
  foreach(_f ${A_FILES})
    list(APPEND _files ${CMAKE_CURRENT_SOURCE_DIR}/${_f})
  endforeach()
  if(_files)
    set(srcs ${_files})
    list(FILTER srcs INCLUDE REGEX "\\.(cpp|c)$")
    set_property(DIRECTORY APPEND PROPERTY QV_CLAIMED_FILES ${_files})
  else()
    file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
         ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
    list(FILTER _all EXCLUDE REGEX "/main\\.cpp$")
    file(GLOB_RECURSE _lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
    foreach(_l ${_lists})
      get_filename_component(_sub ${_l} DIRECTORY)
      list(FILTER _all EXCLUDE REGEX "^${_sub}/")
    endforeach()
    get_property(_claimed DIRECTORY PROPERTY QV_CLAIMED_FILES)
    if(_claimed)
      list(REMOVE_ITEM _all ${_claimed})
    endif()
    set(srcs ${_all})
    list(FILTER srcs INCLUDE REGEX "\\.(cpp|c)$")
    set(_headers ${_all})
  endif()
  if(_files)
    set(_headers ${_files})
  endif()
  list(FILTER _headers INCLUDE REGEX "\\.(h|hpp)$")
  # The library's own include folder: a link to each of its headers, under
  # the path it has below src/. A library sees the headers of what it links
  # and nothing else of ours, so an include that runs up or sideways in the
  # layers does not compile.
  set(_root ${CMAKE_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${_root})
  file(MAKE_DIRECTORY ${_root})
  foreach(_h ${_headers})
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR}/src ${_h})
    get_filename_component(_dir ${_root}/${_rel} DIRECTORY)
    file(MAKE_DIRECTORY ${_dir})
    file(CREATE_LINK ${_h} ${_root}/${_rel} SYMBOLIC)
  endforeach()
  # What the layer check (scripts/check_layers.py) holds the includes against.
  string(REPLACE ";" " " _pub "${A_LIBS}")
  string(REPLACE ";" " " _priv "${A_PRIVATE_LIBS}")
  string(REPLACE ";" " " _own "${_files}")
  set_property(GLOBAL APPEND PROPERTY QV_LIBRARY_LAYERS "${name}|${CMAKE_CURRENT_SOURCE_DIR}|${_pub}|${_priv}|${_own}")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${_root} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${_root} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${A_LIBS} ${A_PRIVATE_LIBS})
  endif()
  add_dependencies(${name} qv_layer_check)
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

# Writes the libraries, their folders and what each links (public and private)
# to FILE, one line per library: NAME|FOLDER|PUBLIC LIBS|PRIVATE LIBS|FILES
# (FILES only for a library that names its files).
function(qv_write_library_layers file)
  get_property(_layers GLOBAL PROPERTY QV_LIBRARY_LAYERS)
  string(REPLACE ";" "\n" _text "${_layers}")
  file(WRITE ${file} "${_text}\n")
endfunction()
