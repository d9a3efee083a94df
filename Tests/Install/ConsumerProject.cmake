# A user's project: one program linked to one imported target (copied to a CMakeLists.txt of its
# own by InstallAndConsume.sh).
cmake_minimum_required(VERSION 3.25)
project(QxConsumer LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
find_package(QxThreads 1.0 CONFIG REQUIRED)
add_executable(hello ${HELLO_SOURCE})
target_compile_options(hello PRIVATE -Wall -Wextra -Werror)
target_link_libraries(hello PRIVATE Qx::ThreadsRT)
