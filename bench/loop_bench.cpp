// A loop of parse + release over one document, alone in a process of its
// own, the way a server parsing requests of one size runs: orderly's
// json_parse + json_release and a RapidJSON Document (its default pool
// allocator) parsed and destroyed, each under glibc's default malloc
// settings ("cold": a release may hand the heap back to the system, and the
// next parse faults it in again) and with trimming off, set here by the
// benchmark ("warm": the heap stays).  Benchmarks that run many libraries in
// one process never see the difference, since the others keep the heap up.
//
//   loop_bench [--reps N] [--min-time SECONDS] [--out FILE.json] [--filter TEXT]
//
// Every configuration is a fresh process (this program run again with
// --child), the repetitions interleaved at random across configurations;
// the figures are medians: time per parse, minor page faults per parse
// (getrusage) and the ratio cold / warm.  The corpora come from
// ORDERLY_BENCH_DATA (or the shared bench-data), the 200 MB file from
// ORDERLY_BENCH_BIG_FILE (else /tmp/big.json; left out with a message when
// missing or small).  --out writes Google Benchmark's JSON format, medians
// only, for bench/scripts/plot.py: loop/<corpus>/<setting>/<library>.
#include <rapidjson/document.h>

#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "orderly.h"

#ifndef ORDERLY_BENCH_DATA_DIR
#  define ORDERLY_BENCH_DATA_DIR "../shared/bench-data"
#endif

extern char **environ;

namespace {

// One block of the file's size, read in place: a buffer grown by doubling
// would free blocks that glibc maps on their own, and freeing such a block
// raises its thresholds for the rest of the process, which would make a
// "cold" loop warm before it starts.
std::string read_file(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return {};
    struct stat st {};
    std::string text;
    if (fstat(fileno(f), &st) == 0 && st.st_size > 0) {
        text.resize(static_cast<size_t>(st.st_size));
        if (std::fread(text.data(), 1, text.size(), f) != text.size())
            text.clear();
    }
    std::fclose(f);
    return text;
}

long minor_faults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

bool parse_once(const std::string &library, const std::string &text)
{
    if (library == "orderly") {
        json_parse_error e;
        json_value *v = json_parse(text.data(), text.size(), 0, &e);
        if (!v)
            return false;
        json_release(v);
        return true;
    }
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    return !d.HasParseError();
}

// One configuration in this process: prints "iterations ns-per-parse
// faults-per-parse".  The text is read before the settings change nothing
// but malloc's, and one parse runs untimed, so the loop starts where a
// server's would after its first request.
int child(const std::string &library, const std::string &setting, const std::string &path,
          double min_time)
{
    if (setting == "warm") {
        // Trimming off, and glibc's threshold for mapping a block of its
        // own fixed at its largest (no longer raised on the fly).
        mallopt(M_TRIM_THRESHOLD, INT_MAX);
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    } else if (setting != "cold") {
        return 2;
    }
    const std::string text = read_file(path);
    if (text.empty() || !parse_once(library, text))
        return 1;
    using clock = std::chrono::steady_clock;
    const long faults_before = minor_faults();
    const clock::time_point start = clock::now();
    long n = 0;
    double elapsed = 0;
    do {
        if (!parse_once(library, text))
            return 1;
        n++;
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
    } while (elapsed < min_time || n < 3);
    const long faults = minor_faults() - faults_before;
    std::printf("%ld %.1f %.1f\n", n, elapsed * 1e9 / static_cast<double>(n),
                static_cast<double>(faults) / static_cast<double>(n));
    return 0;
}

struct config {
    std::string corpus, path, setting, library;
    std::vector<double> ns, faults;
    std::string key() const { return "loop/" + corpus + "/" + setting + "/" + library; }
};

bool run_child(const std::string &self, config &c, double min_time)
{
    int fd[2];
    if (pipe(fd) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd[1], 1);
    posix_spawn_file_actions_addclose(&actions, fd[0]);
    const std::string t = std::to_string(min_time);
    std::vector<std::string> args = {self, "--child", c.library, c.setting, c.path, t};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fd[1]);
    if (spawned != 0) {
        close(fd[0]);
        return false;
    }
    std::string out;
    char buffer[256];
    ssize_t got;
    while ((got = read(fd[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(got));
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    long n;
    double ns, faults;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(out.c_str(), "%ld %lf %lf", &n, &ns, &faults) != 3)
        return false;
    c.ns.push_back(ns);
    c.faults.push_back(faults);
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 6 && std::strcmp(argv[1], "--child") == 0)
        return child(argv[2], argv[3], argv[4], std::atof(argv[5]));
    int reps = 5;
    double min_time = 0.5;
    std::string out_path, filter;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--reps" && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (a == "--min-time" && i + 1 < argc)
            min_time = std::atof(argv[++i]);
        else if (a == "--out" && i + 1 < argc)
            out_path = argv[++i];
        else if (a == "--filter" && i + 1 < argc)
            filter = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: loop_bench [--reps N] [--min-time SECONDS] [--out FILE.json] "
                         "[--filter TEXT]\n");
            return 2;
        }
    }
    char self[PATH_MAX];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0)
        return 1;
    self[len] = '\0';

    const char *dir_env = std::getenv("ORDERLY_BENCH_DATA");
    const std::string dir = dir_env && *dir_env ? dir_env : ORDERLY_BENCH_DATA_DIR;
    std::vector<std::pair<std::string, std::string>> corpora;
    for (const char *name : {"canada", "citm_catalog", "twitter"})
        corpora.emplace_back(name, dir + "/" + name + ".json");
    const char *big_env = std::getenv("ORDERLY_BENCH_BIG_FILE");
    const std::string big = big_env && *big_env ? big_env : "/tmp/big.json";
    struct stat st {};
    if (stat(big.c_str(), &st) == 0 && st.st_size >= 100'000'000)
        corpora.emplace_back("big", big);
    else
        std::fprintf(stderr,
                     "loop_bench: no 200 MB file at %s (bench/scripts/make_big_json.py %s "
                     "200000000; or set ORDERLY_BENCH_BIG_FILE): left out\n",
                     big.c_str(), big.c_str());

    std::vector<config> configs;
    for (const auto &[corpus, path] : corpora)
        for (const char *setting : {"cold", "warm"})
            for (const char *library : {"orderly", "rapidjson"}) {
                config c{corpus, path, setting, library, {}, {}};
                if (filter.empty() || c.key().find(filter) != std::string::npos)
                    configs.push_back(c);
            }
    // Rounds of every configuration in a shuffled order, so that a burst of
    // load from elsewhere on the machine hits a repetition of several rows
    // rather than every repetition of one.
    std::mt19937 rng(12345);
    std::vector<size_t> order(configs.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    for (int r = 0; r < reps; r++) {
        std::shuffle(order.begin(), order.end(), rng);
        for (const size_t i : order) {
            // The large file is long enough for one timed pass of a few
            // parses.
            const double t = configs[i].corpus == "big" ? 0.0 : min_time;
            if (!run_child(self, configs[i], t)) {
                std::fprintf(stderr, "loop_bench: %s failed\n", configs[i].key().c_str());
                return 1;
            }
        }
    }

    std::map<std::string, const config *> by_key;
    for (const config &c : configs)
        by_key[c.key()] = &c;
    std::printf("%-14s %-10s %14s %14s %10s %12s %12s\n", "corpus", "library", "cold ms/parse",
                "warm ms/parse", "cold/warm", "cold faults", "warm faults");
    for (const auto &[corpus, path] : corpora)
        for (const char *library : {"orderly", "rapidjson"}) {
            auto cold = by_key.find("loop/" + corpus + "/cold/" + library);
            auto warm = by_key.find("loop/" + corpus + "/warm/" + library);
            if (cold == by_key.end() || warm == by_key.end())
                continue;
            const double c = median(cold->second->ns), w = median(warm->second->ns);
            std::printf("%-14s %-10s %14.3f %14.3f %10.2f %12.0f %12.0f\n", corpus.c_str(), library,
                        c / 1e6, w / 1e6, c / w, median(cold->second->faults),
                        median(warm->second->faults));
        }
    for (const auto &[corpus, path] : corpora) {
        auto o = by_key.find("loop/" + corpus + "/cold/orderly");
        auto r = by_key.find("loop/" + corpus + "/cold/rapidjson");
        if (o != by_key.end() && r != by_key.end())
            std::printf("%s: orderly cold / RapidJSON cold %.2f\n", corpus.c_str(),
                        median(o->second->ns) / median(r->second->ns));
    }

    if (!out_path.empty()) {
        FILE *f = std::fopen(out_path.c_str(), "w");
        if (!f)
            return 1;
        // The context plot.py's footer reads, as Google Benchmark writes it.
        char date[32];
        const std::time_t now = std::time(nullptr);
        std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", std::gmtime(&now));
        double mhz = 0;
        if (FILE *cpu = std::fopen("/proc/cpuinfo", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, cpu))
                if (std::sscanf(line, "cpu MHz : %lf", &mhz) == 1)
                    break;
            std::fclose(cpu);
        }
        std::fprintf(f,
                     "{\n  \"context\": {\"date\": \"%s\", \"executable\": \"%s\", "
                     "\"num_cpus\": %ld, \"mhz_per_cpu\": %.0f, \"repetitions\": %d},\n"
                     "  \"benchmarks\": [\n",
                     date, self, sysconf(_SC_NPROCESSORS_ONLN), mhz, reps);
        for (size_t i = 0; i < configs.size(); i++) {
            const config &c = configs[i];
            std::fprintf(f,
                         "    {\"name\": \"%s_median\", \"run_name\": \"%s\", \"run_type\": "
                         "\"aggregate\", \"aggregate_name\": \"median\", \"repetitions\": %d, "
                         "\"real_time\": %.1f, \"cpu_time\": %.1f, \"time_unit\": \"ns\", "
                         "\"faults\": %.1f}%s\n",
                         c.key().c_str(), c.key().c_str(), reps, median(c.ns), median(c.ns),
                         median(c.faults), i + 1 < configs.size() ? "," : "");
        }
        std::fprintf(f, "  ]\n}\n");
        std::fclose(f);
    }
    return 0;
}
