// A worker program that keeps no cap of its own: after the start signal it
// takes 160 MiB of resident memory and waits, so that only the parent's
// watch can stop it.
#include <unistd.h>

#include <cstdlib>

int main() {
    char byte = 0;
    if (::read(0, &byte, 1) != 1) return 1;
    const std::size_t size = std::size_t{160} << 20;
    char* volatile block = static_cast<char*>(std::malloc(size));
    for (std::size_t i = 0; block && i < size; i += 4096) block[i] = 1;
    ::sleep(30);
    return 0;
}
