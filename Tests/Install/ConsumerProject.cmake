# A user's project: one program linked to one imported target, and a Qt program linked to the
# QtBridge component (copied to a CMakeLists.txt of its own by InstallAndConsume.sh).
cmake_minimum_required(VERSION 3.25)
project(QxConsumer LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
find_package(QxThreads 1.0 CONFIG REQUIRED)
add_executable(hello ${HELLO_SOURCE})
target_compile_options(hello PRIVATE -Wall -Wextra -Werror)
target_link_libraries(hello PRIVATE Qx::ThreadsRT)

find_package(QxThreads 1.0 CONFIG REQUIRED COMPONENTS QtBridge)
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(qtsum ${QTSUM_SOURCE})
target_compile_options(qtsum PRIVATE -Wall -Wextra -Werror)
target_link_libraries(qtsum PRIVATE Qx::QtBridge Qx::ThreadsRT Qt6::Widgets)
