# qtv_add_subdirectories(root): adds every folder below root that holds a CMakeLists.txt, outermost
# first, so a module folder owns its own build file and nothing else has to list it.
function(qtv_add_subdirectories root)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${root})
    return()
  endif()
  file(GLOB_RECURSE lists RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${root}/CMakeLists.txt)
  list(SORT lists)
  set(added "")
  foreach(f ${lists})
    get_filename_component(dir ${f} DIRECTORY)
    # A folder inside one already added is the business of that folder's own build file.
    set(nested FALSE)
    foreach(a ${added})
      string(FIND "${dir}/" "${a}/" pos)
      if(pos EQUAL 0)
        set(nested TRUE)
      endif()
    endforeach()
    if(NOT nested)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
      list(APPEND added ${dir})
    endif()
  endforeach()
endfunction()

# qtv_module(NAME <target> [DEPS <targets...>]): a static library of every .cpp/.h in the calling folder.
function(qtv_module)
  cmake_parse_arguments(M "" "NAME" "DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${M_NAME} STATIC ${srcs} ${M_SOURCES})
  target_include_directories(${M_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${M_NAME} PUBLIC ${M_DEPS})
endfunction()

# qtv_test(NAME <target> [GUI] [DEPS <targets...>] [ENV <VAR=value...>]): one GoogleTest executable
# of every .cpp in the calling folder, registered with CTest under its own name. Its main makes a
# QCoreApplication, or a QApplication with GUI (the offscreen platform unless QT_QPA_PLATFORM is set).
function(qtv_test)
  cmake_parse_arguments(T "GUI" "NAME;TIMEOUT" "DEPS;SOURCES;ENV" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(${T_NAME} ${srcs} ${T_SOURCES})
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  if(T_GUI)
    set(main qtv_test_main_gui)
  else()
    set(main qtv_test_main)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} ${main} GTest::gtest GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE
    QTV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QTV_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    QTV_SHARED_FIXTURES_DIR="${QTV_SHARED_DIR}/fixtures")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}")
  # Tests that talk to the loopback servers of scripts/test read their addresses from the
  # environment (QTV_TEST_MYSQL, ...); ctest passes its own environment through.
endfunction()
