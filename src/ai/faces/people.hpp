#pragma once
// Named people: the list the UI shows and the creation of a person by name.
#include "ai/faces/records.hpp"
#include "db/pool.hpp"
#include "runtime/asio.hpp"

#include <optional>
#include <string>
#include <vector>

namespace corvila::ai::faces {

// Every person in the binary order of their names, with face counts and cover crops.
// AppError on a database failure.
awaitable<std::vector<Person>> fetch_people(db::Pool& pool);

// A new person named `name` exactly as sent (blanks kept). BadRequest "name is required"
// when the name is blank; Conflict "a person with that name already exists" when a name
// equal to it apart from ASCII letter case exists.
awaitable<Person> create_person(db::Pool& pool, std::string name);

// On a connection the caller holds, on a blocking thread; db::Error on failure.
// The person whose name equals `name` apart from ASCII letter case (SQLite's LOWER).
std::optional<std::string> person_named(db::Connection& c, const std::string& name);
// Inserts a person named `name`; its new id.
std::string insert_person(db::Connection& c, const std::string& name, const std::string& created_at);

} // namespace corvila::ai::faces
