#pragma once
// The program's standard input, output and error as the caller left them.

namespace streams {

// Gives each standard stream the program was started without (closed, or
// never given by a parent process) the null device instead, so that a file
// or socket the run opens never takes its place and receives console lines,
// and writing the console lines cannot fail for want of a stream.
void EnsureOpen();

}  // namespace streams
