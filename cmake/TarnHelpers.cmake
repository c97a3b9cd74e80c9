# tarn_library(NAME DIR... DEPS ...): a static library from every .cpp in DIRs.
# DEPS names every layer whose headers its files include, and no other
# (cmake/CheckLayers.cmake holds it to that over the layers listed in
# TARN_LAYERS).
function(tarn_library name)
  cmake_parse_arguments(A "" "" "DIRS;DEPS;EXCLUDE" ${ARGN})
  set(srcs)
  foreach(d IN LISTS A_DIRS)
    file(GLOB s CONFIGURE_DEPENDS ${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  foreach(x IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${x}")
  endforeach()
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "namespace tarn {}\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  add_library(Tarnwell::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:include/tarnwell>)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  target_compile_features(${name} PUBLIC cxx_std_20)
  set(dirs)
  foreach(d IN LISTS A_DIRS)
    get_filename_component(d ${d} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND dirs ${d})
  endforeach()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES TARN_LAYER_FOLDER "${folder}"
    TARN_LAYER_DIRS "${dirs}" TARN_LAYER_DEPS "${A_DEPS}")
  set_property(GLOBAL APPEND PROPERTY TARN_LAYERS ${name})
  # Not a deliverable: installed (and exported with the package) only on request.
  if(TARN_INSTALL_ARCHIVES)
    install(TARGETS ${name} EXPORT TarnwellTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endfunction()

# tarn_install_stripped(TARGET): after the target's own install rule, strips
# the installed shared library of its debug information (the build tree keeps
# it). Every installed shared library of the project goes through this.
function(tarn_install_stripped target)
  if(NOT CMAKE_STRIP)
    message(FATAL_ERROR "no strip program found: installed libraries would keep their debug information")
  endif()
  install(CODE "
    set(f \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${target}>\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug \"\${f}\" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"strip --strip-debug \${f} failed\")
    endif()")
endfunction()
