#!/usr/bin/env bash
# Builds the test suites with ThreadSanitizer (build-tsan/) and runs the tests
# that exercise more than one thread: the communication lock, the worker
# tasks, the read and write paths and the connection against the simulator,
# the status poller, the parameter task, the device library's live cases
# (a serial port lent between threads among them), the firmware loader task
# polled by its owner
# and the template scripts' calls from workers. The widget suites
# are not run here: with Qt's GUI libraries (not built for ThreadSanitizer)
# loaded, it loses the order of the main thread's locks and reports races
# that are none (docs/threads-and-locks.md, "ThreadSanitizer"). Only the
# sources listed in tests/CMakeLists.txt (ULVEK_TSAN_TEST_SOURCES) are built
# here: a threaded case in a new file goes into that list and the pattern below.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULVEK_TSAN=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" \
  -DULVEK_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$(nproc)" --target platform_tests device_tests document_tests script_tests service_tests

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
tests='^(CommLock|WndTask|Connection|ConnectionVersion|ReadPath|WritePath|DeviceLive|DeviceMng|DeviceRtu|PortHandOver|RawLink|PacketRtu|PacketTcp|GdbLinkLive|StatusTask|WorkerRead|ReadingMailbox|Script/ScriptThreadTest|ScriptExecutor|TaskBlocks|TaskEnds|ParTask/Task[A-Za-z]+|TaskAnswersOrder|FwThreads)\.'
(cd build-tsan && dbus-run-session -- ctest --output-on-failure -j"$(nproc)" --timeout 300 -R "$tests")
