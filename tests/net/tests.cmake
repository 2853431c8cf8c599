# Designated initializers leave members at their defaults on purpose in the scripted answers.
target_compile_options(tests_net PRIVATE -Wno-missing-field-initializers)

# Ends its process with transfers and background jobs in flight (shutdown test).
add_executable(shutdown_child ${CMAKE_CURRENT_SOURCE_DIR}/net/shutdown_child.cc)
target_link_libraries(shutdown_child PRIVATE kiv_net kiv_platform PkgConfig::GLIB)
add_dependencies(tests_net shutdown_child)
target_compile_definitions(tests_net PRIVATE
  KIV_SHUTDOWN_CHILD="$<TARGET_FILE:shutdown_child>")
