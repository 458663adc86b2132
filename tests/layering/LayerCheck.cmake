# Checks the layering of src/: no folder includes a header of a folder above it, names
# a type or alias declared there, or links its library (or Qt Widgets, the window's).
#   cmake -DSRC_DIR=<src folder> -P LayerCheck.cmake
# Prints one line per violation and fails when there is any.

cmake_minimum_required(VERSION 3.22)

if(NOT SRC_DIR)
  message(FATAL_ERROR "SRC_DIR is not set")
endif()

# Each folder with the folders it must not reach. Folders not listed are not checked.
set(ABOVE_vocabulary link journal discovery firmware server engine console)
set(ABOVE_link      journal discovery firmware server engine console)
set(ABOVE_journal   link discovery firmware server engine console)
set(ABOVE_discovery firmware server engine console)
set(ABOVE_firmware  discovery server engine console)
set(ABOVE_server    firmware engine console)
set(ABOVE_engine    console)
set(LAYERS vocabulary link journal discovery firmware server engine)

set(violations "")

function(folder_files folder out)
  file(GLOB files LIST_DIRECTORIES false "${SRC_DIR}/${folder}/*.h" "${SRC_DIR}/${folder}/*.cpp"
       "${SRC_DIR}/${folder}/*.h.in")
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# Header names of a folder.
function(folder_headers folder out)
  file(GLOB files LIST_DIRECTORIES false RELATIVE "${SRC_DIR}/${folder}" "${SRC_DIR}/${folder}/*.h")
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# Types and aliases that the headers of a folder declare at file scope.
function(folder_names folder out)
  set(names "")
  file(GLOB headers LIST_DIRECTORIES false "${SRC_DIR}/${folder}/*.h")
  foreach(h IN LISTS headers)
    file(STRINGS "${h}" lines REGEX "^(class|struct|enum|using) ")
    foreach(line IN LISTS lines)
      # A definition (not a forward declaration) or an alias.
      if(line MATCHES "^(class|struct|enum class|enum struct|enum) +([A-Za-z_][A-Za-z0-9_]*)[^;]*$")
        list(APPEND names "${CMAKE_MATCH_2}")
      elseif(line MATCHES "^using +([A-Za-z_][A-Za-z0-9_]*) *=")
        list(APPEND names "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

foreach(layer IN LISTS LAYERS)
  if(NOT IS_DIRECTORY "${SRC_DIR}/${layer}")
    continue()
  endif()
  folder_files(${layer} files)
  folder_headers(${layer} own_headers)
  folder_names(${layer} own_names)

  foreach(above IN LISTS ABOVE_${layer})
    if(NOT IS_DIRECTORY "${SRC_DIR}/${above}")
      continue()
    endif()
    folder_headers(${above} above_headers)
    folder_names(${above} above_names)
    list(REMOVE_ITEM above_headers ${own_headers} "")
    list(REMOVE_ITEM above_names ${own_names} "")

    foreach(f IN LISTS files)
      file(RELATIVE_PATH rel "${SRC_DIR}" "${f}")
      file(STRINGS "${f}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
      foreach(inc IN LISTS includes)
        if(inc MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
          get_filename_component(name "${CMAKE_MATCH_1}" NAME)
          if(name IN_LIST above_headers)
            list(APPEND violations "${rel}: includes ${above}/${name}")
          endif()
        endif()
      endforeach()
      if(above_names)
        file(READ "${f}" text)
        # Code only: a comment may say what lies above.
        string(REGEX REPLACE "//[^\n]*" "" text "${text}")
        foreach(n IN LISTS above_names)
          if(text MATCHES "(^|[^A-Za-z0-9_])${n}([^A-Za-z0-9_]|$)")
            list(APPEND violations "${rel}: names ${n} of ${above}/")
          endif()
        endforeach()
      endif()
    endforeach()

    if(EXISTS "${SRC_DIR}/${layer}/CMakeLists.txt")
      file(READ "${SRC_DIR}/${layer}/CMakeLists.txt" cmake_text)
      if(cmake_text MATCHES "(^|[^A-Za-z0-9_])zv_${above}([^A-Za-z0-9_]|$)")
        list(APPEND violations "${layer}/CMakeLists.txt: links zv_${above}")
      endif()
    endif()
  endforeach()

  if(EXISTS "${SRC_DIR}/${layer}/CMakeLists.txt")
    file(READ "${SRC_DIR}/${layer}/CMakeLists.txt" cmake_text)
    if(cmake_text MATCHES "Widgets")
      list(APPEND violations "${layer}/CMakeLists.txt: links Qt Widgets")
    endif()
  endif()
endforeach()

if(violations)
  list(LENGTH violations count)
  foreach(v IN LISTS violations)
    message("LAYER VIOLATION ${v}")
  endforeach()
  message(FATAL_ERROR "${count} layering violation(s) in ${SRC_DIR}")
endif()
message("layering of ${SRC_DIR}: clean")
