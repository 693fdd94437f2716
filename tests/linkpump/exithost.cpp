// A C++ program that uses liblinkpump as a host does, for the exit tests;
// built by the test against the library under test. It ends with the code
// it is given:
//   exithost static-disconnect|static-remove HOST MASK CODE
//     an object made before the first call of the library disconnects or
//     removes the target in its destructor, after main has returned;
//   exithost writers HOST MASK CODE
//     main returns while other threads queue writes on every target;
//   exithost feed HOST MASK CODE
//     main returns while another thread feeds a long DNC text that waits
//     for room in the controller's memory;
//   exithost feed-static-disconnect|feed-static-remove HOST MASK CODE
//     so, and the object's destructor disconnects or removes the targets
//     while the text still waits;
//   exithost exit-in-callback HOST MASK CODE
//     the error callback ends the process (with CODE) on the thread that
//     reports a refused cycle start.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern "C" {
typedef void (*ErrCallback)(int32_t errorCmd, int32_t cmdState, char* detail);
bool addTargetCnc(int cncID, int maxDncCh, char* ip, int asyncMask);
bool removeTargetCnc(int cncID);
bool connect(int cncID);
bool disconnect(int cncID);
int setErrCallbackFunc(ErrCallback func, int cncID);
int32_t writeVars(int32_t* addrs, int count, int32_t* values, int cncID);
int32_t cycStart(int32_t channel, char* fileName, int cncID);
int32_t setTransFileType(int32_t type, int32_t channel, char* fileName, int cncID);
int32_t overwrite(char* txt, int32_t channel, int cncID);
}

namespace {

constexpr int Targets = 4;
constexpr int WritesBeforeExit = 20;
// A DNC text longer than the controller's memory takes while nothing runs.
constexpr int FeedLines = 3334;
constexpr int FeedStartMs = 500;

int exitCode = 0;

void exitOnReport(int32_t, int32_t, char*)
{
    std::exit(exitCode);
}

struct Closer {
    // "static-disconnect" or "static-remove"; null: nothing.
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
    exitCode = std::atoi(argv[4]);
    if (std::strncmp(mode, "feed", 4) == 0) {
        std::thread([] {
            char dnc[] = "DNC";
            std::string text;
            for (int i = 0; i < FeedLines; ++i)
                text += "G1 X1\n";
            if (setTransFileType(1, 1, dnc, 1) == 0)
                overwrite(&text[0], 1, 1);
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(FeedStartMs));
        closer.how = std::strstr(mode, "static-");
    } else if (std::strcmp(mode, "exit-in-callback") == 0) {
        char name[] = "O1";
        setErrCallbackFunc(exitOnReport, 1);
        cycStart(1, name, 1);
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    } else if (std::strcmp(mode, "writers") == 0) {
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
