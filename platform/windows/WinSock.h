#pragma once
// Winsock 2 is started once per process, on first use.
namespace winsock {

// Starts Winsock 2.2 the first time; true when it is running.
bool Started();

}  // namespace winsock
