#include "support/ProgramRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/filesystem.hpp>

#include "support/Sandbox.h"

namespace fs = boost::filesystem;

extern char** environ;

ProgramRunner::ProgramRunner()
{
    fs::path root = fs::temp_directory_path() / fs::unique_path("varlo-program-%%%%-%%%%");
    fs::create_directories(root / "bin");
    fs::create_directories(root / "home");
    m_root = root.string();
}

ProgramRunner::~ProgramRunner()
{
    if (m_pid > 0)
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    boost::system::error_code ignored;
    fs::remove_all(m_root, ignored);
}

void ProgramRunner::prepare(const std::string& buildDir, const std::string& program)
{
    m_executable = m_root + "/bin/varlo";
    fs::copy_file(buildDir + "/" + program, m_executable, fs::copy_option::overwrite_if_exists);
    copyTree(buildDir + "/ressources", m_root + "/bin/ressources");
}

void copyTree(const std::string& from, const std::string& to)
{
    fs::create_directories(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from))
    {
        const std::string target = to + "/" + entry.path().filename().string();
        if (fs::is_directory(entry.path()))
            copyTree(entry.path().string(), target);
        else
            fs::copy_file(entry.path(), target, fs::copy_option::overwrite_if_exists);
    }
}

void ProgramRunner::setEnvironment(const std::string& name, const std::string& value)
{
    m_environment.emplace_back(name, value);
}

std::string ProgramRunner::standardError() const
{
    return readWholeFile(m_root + "/stderr.txt");
}

bool ProgramRunner::start(const std::vector<std::string>& arguments)
{
    std::remove((m_root + "/stderr.txt").c_str());
    m_pid = spawn(arguments, "");
    return m_pid > 0;
}

pid_t ProgramRunner::startAnother(const std::vector<std::string>& arguments, const std::string& workingFolder) const
{
    return spawn(arguments, workingFolder);
}

int ProgramRunner::waitForProcess(pid_t pid, int timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

pid_t ProgramRunner::spawn(const std::vector<std::string>& arguments, const std::string& workingFolder) const
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
    {
        const std::string entry = *e;
        if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0 || entry.rfind("ASAN_OPTIONS=", 0) == 0)
            continue;
        bool replaced = false;
        for (const std::pair<std::string, std::string>& variable : m_environment)
            replaced = replaced || entry.rfind(variable.first + "=", 0) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    for (const std::pair<std::string, std::string>& variable : m_environment)
        if (!variable.second.empty())
            env.push_back(variable.first + "=" + variable.second);
    env.push_back("HOME=" + home());
    // GTK and GLib keep caches alive until exit: leak reports would only be noise here.
    env.push_back("ASAN_OPTIONS=detect_leaks=0:halt_on_error=1");
    env.push_back("NO_AT_BRIDGE=1");

    Command command;
    command.arguments.push_back(m_executable);
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    command.environment = env;
    command.workingFolder =
        !workingFolder.empty() ? workingFolder : (m_workingDirectory.empty() ? m_root : m_workingDirectory);
    // Every process started here adds to one file (start() empties it first).
    command.errorFile = m_root + "/stderr.txt";
    return startCommand(command);
}

bool ProgramRunner::waitForLog(const std::string& text, int timeoutSeconds) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

int ProgramRunner::waitForExit(int timeoutSeconds)
{
    if (m_pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
        {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

int ProgramRunner::terminate(int signal, int timeoutSeconds)
{
    if (m_pid <= 0)
        return -1;
    kill(m_pid, signal);
    return waitForExit(timeoutSeconds);
}

std::string ProgramRunner::log() const
{
    // The log lives in the settings folder.
    return readWholeFile(home() + "/.local/share/varlo/error.log");
}

std::vector<std::string> ProgramRunner::logBodies() const
{
    std::vector<std::string> bodies;
    std::istringstream in(log());
    std::string line;
    while (std::getline(in, line))
    {
        // "YYYY-Mon-DD HH:MM:SS;" is 21 characters.
        bodies.push_back(line.size() > 21 ? line.substr(21) : line);
    }
    return bodies;
}

void ProgramRunner::writeHomeFile(const std::string& relative, const std::string& content) const
{
    fs::path p = fs::path(home()) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p.string(), std::ios::binary | std::ios::trunc) << content;
}

std::string ProgramRunner::readHomeFile(const std::string& relative) const
{
    return readWholeFile(home() + "/" + relative);
}

pid_t startCommand(const Command& command)
{
    if (command.arguments.empty())
        return -1;
    std::vector<std::string> args = command.arguments;
    std::vector<std::string> env = command.environment;
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!command.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, command.workingFolder.c_str());
    if (!command.outputFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, command.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (!command.errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, command.errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

int stopProcess(pid_t pid, int signal, int timeoutSeconds)
{
    if (pid <= 0)
        return -1;
    kill(pid, signal);
    return ProgramRunner::waitForProcess(pid, timeoutSeconds);
}

int runCommand(const std::vector<std::string>& arguments, int timeoutSeconds)
{
    const pid_t pid = startCommand(Command{arguments, {}, "", "", ""});
    return pid > 0 ? ProgramRunner::waitForProcess(pid, timeoutSeconds) : -1;
}
