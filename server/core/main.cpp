#include <cstdio>

int main(int argc, char** argv) {
    std::printf("Mivra Server v1.5.0\nUsage: mivra_server [options]\n");
    return 0;
}
