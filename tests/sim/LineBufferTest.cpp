// korvel-sim's buffered report lines: every line out once, in the order it
// came, while Flush and the flusher race (the control FIFO's thread flushes
// as umockdev's adds reports).
#include "LineBuffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// stdout goes to a file for as long as this lives.
class CapturedStdout {
public:
    CapturedStdout()
    {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        std::FILE* file = std::fopen(path_.c_str(), "w");
        ::dup2(::fileno(file), STDOUT_FILENO);
        std::fclose(file);
    }
    ~CapturedStdout()
    {
        Restore();
        std::remove(path_.c_str());
    }
    std::vector<std::string> Lines()
    {
        Restore();
        std::vector<std::string> lines;
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    void Restore()
    {
        if (saved_ >= 0) {
            std::fflush(stdout);
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }
    std::string path_ = ::testing::TempDir() + "line-buffer-" + std::to_string(::getpid());
    int saved_ = -1;
};

TEST(LineBuffer, FlushesRacingTheFlusherLoseNoLineAndKeepEachWritersOrder)
{
    constexpr int kWriters = 4;
    constexpr int kLines = 3000;
    CapturedStdout captured;
    {
        sim::LineBuffer buffer(std::chrono::milliseconds(0));
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&buffer, w] {
                for (int i = 0; i < kLines; ++i) {
                    buffer.Add(std::to_string(w) + " " + std::to_string(i));
                    if (w % 2 == 0) {
                        buffer.Flush(); // as a control line's answer does
                    }
                }
            });
        }
        for (std::thread& t : writers) {
            t.join();
        }
    }
    std::map<int, int> next;
    int total = 0;
    for (const std::string& line : captured.Lines()) {
        int writer = -1;
        int number = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &writer, &number), 2) << line;
        ASSERT_EQ(number, next[writer]) << "writer " << writer << "'s lines out of order or lost";
        ++next[writer];
        ++total;
    }
    EXPECT_EQ(total, kWriters * kLines);
}

} // namespace
