# Designated initializers leave members at their defaults on purpose in the scripted answers.
target_compile_options(tests_net PRIVATE -Wno-missing-field-initializers)

# Ends its process with transfers and background jobs in flight (shutdown test).
add_executable(shutdown_child ${CMAKE_CURRENT_SOURCE_DIR}/net/shutdown_child.cc)
target_link_libraries(shutdown_child PRIVATE kiv_net kiv_platform PkgConfig::GLIB)
add_dependencies(tests_net shutdown_child)
target_compile_definitions(tests_net PRIVATE
  KIV_SHUTDOWN_CHILD="$<TARGET_FILE:shutdown_child>")

# Breaks curl's poll under a running transfer (network loop failure test).
add_executable(network_loop_child ${CMAKE_CURRENT_SOURCE_DIR}/net/network_loop_child.cc)
target_link_libraries(network_loop_child PRIVATE kiv_net kiv_platform PkgConfig::GLIB)
add_dependencies(tests_net network_loop_child)
target_compile_definitions(tests_net PRIVATE
  KIV_NETWORK_LOOP_CHILD="$<TARGET_FILE:network_loop_child>")

# One GET in a process of its own, as the installer makes it (proxy and log tests).
add_executable(fetch_child ${CMAKE_CURRENT_SOURCE_DIR}/net/fetch_child.cc)
target_link_libraries(fetch_child PRIVATE kiv_net kiv_platform PkgConfig::GLIB)
add_dependencies(tests_net fetch_child)
target_compile_definitions(tests_net PRIVATE KIV_FETCH_CHILD="$<TARGET_FILE:fetch_child>")
