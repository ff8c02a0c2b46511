// The sysop's monitor of a running door: the session offers its local screen and keyboard on
// the node's monitor socket (platform/monitor_socket), takes a monitor's keys as local keys
// (all but the shell key, which belongs to the door's own terminal) and describes itself to
// `plebisco nodes`: caller, location, start, time left and what the caller is doing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The run folder beside the data files that holds one socket per node online.
inline constexpr const char* monitor_folder = "PLEBISCO.MON";

// Offers the node's console (called once the local console is up); withdrawn at process exit.
void monitor_service_start();
// What the caller is doing, for the node list: a short name ("main menu", "answering", ...)
// and, where it is about one question, its number from 1 (0: none).
void monitor_set_activity(std::string_view name, int question = 0);
// The description a query gets: "key=value" lines (node, caller, location, since, time_left,
// activity, question, local).
void monitor_describe(std::string& info);
// A monitor's key: true when it went to the door as a local key; false with a notice.
bool monitor_take_key(std::uint16_t code, std::string& notice);
