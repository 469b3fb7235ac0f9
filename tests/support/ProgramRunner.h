#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// Runs a copy of the varlo executable (with its ressources) from a fresh folder,
// with a fresh HOME, so that its error.log and settings belong to one test.
class ProgramRunner
{
public:
    ProgramRunner();
    ~ProgramRunner();  // kills the program if still running, removes the folder

    // Copies <buildDir>/<program> (as bin/varlo) and <buildDir>/ressources into the test folder.
    void prepare(const std::string& buildDir, const std::string& program = "varlo");
    // Runs this executable instead (an installed layout under root()).
    void useExecutable(const std::string& path) { m_executable = path; }
    bool start(const std::vector<std::string>& arguments);
    // For the next start: the folder it starts in (default: the test's own), and
    // environment variables set (an empty value removes the variable).
    void setWorkingDirectory(const std::string& folder) { m_workingDirectory = folder; }
    void setEnvironment(const std::string& name, const std::string& value);
    // What the program wrote on standard error.
    std::string standardError() const;
    pid_t pid() const { return m_pid; }
    // Starts one more process of the same copy with the same HOME (a second launch),
    // from the given working folder (empty: the current one); its pid, or -1.
    pid_t startAnother(const std::vector<std::string>& arguments, const std::string& workingFolder = "") const;
    // Waits for a process from startAnother; its exit status, or -1 on time-out
    // (the process is then killed).
    static int waitForProcess(pid_t pid, int timeoutSeconds);
    // Waits until error.log holds a line containing the text.
    bool waitForLog(const std::string& text, int timeoutSeconds) const;
    // Sends the signal and waits for the exit; the exit status, or -1.
    int terminate(int signal, int timeoutSeconds);
    // Waits for the program to exit by itself; the exit status, or -1 on time-out.
    int waitForExit(int timeoutSeconds);
    bool running() const { return m_pid > 0; }

    std::string log() const;
    // The log lines without their time stamps.
    std::vector<std::string> logBodies() const;
    std::string home() const { return m_root + "/home"; }
    std::string root() const { return m_root; }
    void writeHomeFile(const std::string& relative, const std::string& content) const;
    std::string readHomeFile(const std::string& relative) const;

private:
    pid_t spawn(const std::vector<std::string>& arguments, const std::string& workingFolder) const;

    std::string m_root;
    std::string m_executable;
    std::string m_workingDirectory;
    std::vector<std::pair<std::string, std::string>> m_environment;
    pid_t m_pid = -1;
};

// A command to start without a shell: the program (a path, or a name searched in
// PATH) and its arguments.
struct Command
{
    std::vector<std::string> arguments;
    std::vector<std::string> environment;  // "NAME=value" entries; empty: this process's
    std::string workingFolder;             // empty: the current one
    std::string outputFile;                // standard output appended there (empty: inherited)
    std::string errorFile;                 // standard error appended there (empty: inherited)
};
// Starts the command; its pid, or -1 when it could not start.
pid_t startCommand(const Command& command);
// Sends the signal and waits for the exit (killed after timeoutSeconds); the exit status, or -1.
int stopProcess(pid_t pid, int signal, int timeoutSeconds);

// Runs a command found on PATH with this process's environment; its exit status,
// or -1 when it could not start or did not end in time (it is then killed).
int runCommand(const std::vector<std::string>& arguments, int timeoutSeconds = 60);

// Copies a folder with its sub-folders (targets are overwritten).
void copyTree(const std::string& from, const std::string& to);
