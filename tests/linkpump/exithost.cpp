// A C++ program that uses liblinkpump as a host does, for the exit tests;
// built by the test against the library under test. It ends with the code
// it is given:
//   exithost static-disconnect|static-remove HOST MASK CODE
//     an object made before the first call of the library disconnects or
//     removes the target in its destructor, after main has returned;
//   exithost writers HOST MASK CODE
//     main returns while other threads queue writes on every target.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

extern "C" {
bool addTargetCnc(int cncID, int maxDncCh, char* ip, int asyncMask);
bool removeTargetCnc(int cncID);
bool connect(int cncID);
bool disconnect(int cncID);
int32_t writeVars(int32_t* addrs, int count, int32_t* values, int cncID);
}

namespace {

constexpr int Targets = 4;
constexpr int WritesBeforeExit = 20;

struct Closer {
    const char* how = nullptr;
    ~Closer()
    {
        for (int id = 1; how && id <= Targets; ++id) {
            if (std::strcmp(how, "static-disconnect") == 0)
                disconnect(id);
            else
                removeTargetCnc(id);
        }
    }
};

Closer closer;
std::atomic<int> writes{0};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return 90;
    const char* mode = argv[1];
    for (int id = 1; id <= Targets; ++id)
        if (!addTargetCnc(id, 1, argv[2], std::atoi(argv[3])) || !connect(id))
            return 91;
    if (std::strcmp(mode, "writers") == 0) {
        for (int id = 1; id <= Targets; ++id)
            std::thread([id] {
                for (int32_t addr = 20060, value = 1;; ++value) {
                    writeVars(&addr, 1, &value, id);
                    ++writes;
                }
            }).detach();
        while (writes < WritesBeforeExit)
            std::this_thread::yield();
    } else {
        closer.how = mode;
    }
    return std::atoi(argv[4]);
}
