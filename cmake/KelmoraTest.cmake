# kelmora_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [ENV ...] [WM])
# Builds one Qt Test executable and registers it with ctest on the offscreen platform; with WM it
# runs instead on a private X server managed by openbox (tests/support/run-with-wm.sh), for what
# only a real window manager shows: frames, the work area, focus, activation. WM tests carry the
# label "wm".
# Each test gets its own scratch HOME and XDG folders, so no test touches the user's files.
function(kelmora_add_test)
  cmake_parse_arguments(T "WM" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_LIBS)
    set(T_LIBS kelmora_core)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} Qt6::Test)
  target_compile_definitions(${T_NAME} PRIVATE
    KELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(T_WM)
    add_test(NAME ${T_NAME}
      COMMAND ${PROJECT_SOURCE_DIR}/tests/support/run-with-wm.sh $<TARGET_FILE:${T_NAME}>)
    set(platform xcb)
    list(APPEND T_LABELS wm)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set(platform offscreen)
  endif()
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.home)
  file(MAKE_DIRECTORY ${scratch}/config ${scratch}/data ${scratch}/runtime)
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=${platform};HOME=${scratch};XDG_CONFIG_HOME=${scratch}/config;XDG_DATA_HOME=${scratch}/data;XDG_RUNTIME_DIR=${scratch}/runtime;LANG=bg_BG.UTF-8;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1;KELMORA_PYTHON=/usr/bin/python3;${T_ENV}")
endfunction()
