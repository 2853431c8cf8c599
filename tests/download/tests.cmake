# Designated initializers leave members at their defaults on purpose in the scripted answers.
target_compile_options(tests_download PRIVATE -Wno-missing-field-initializers)

# Helper programs: a download/verification driver (crash-safety test, benchmarks) and a file
# server for the benchmarks.
add_executable(download_driver ${CMAKE_CURRENT_SOURCE_DIR}/download/download_driver.cc)
target_link_libraries(download_driver PRIVATE kiv_download PkgConfig::GLIB)
add_executable(https_file_server ${CMAKE_CURRENT_SOURCE_DIR}/download/https_file_server.cc)
target_link_libraries(https_file_server PRIVATE kiv_test_support)
add_dependencies(tests_download download_driver https_file_server)
target_compile_definitions(tests_download PRIVATE
  KIV_DOWNLOAD_DRIVER="$<TARGET_FILE:download_driver>")
