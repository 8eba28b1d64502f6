/*
 * Lists people and creates them by name. The two functions taking a connection are building blocks
 * that run inside a caller's blocking lambda, here in create_person and also when a face is
 * labelled with a name.
 */
#include "ai/faces/people.hpp"

#include "db/answered.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace corvila::ai::faces {

namespace {
const std::string ALL_PEOPLE = std::string(PEOPLE_SELECT) + " ORDER BY p.name";
}

std::optional<std::string> person_named(db::Connection& c, const std::string& name) {
    // LOWER folds ASCII letters only: "ANN" finds "Ann", but "É" does not find "é".
    const auto row = c.query_optional("SELECT id FROM people WHERE LOWER(name) = LOWER(?)", name);
    if (!row) return std::nullopt;
    return row->get<std::string>("id");
}

std::string insert_person(db::Connection& c, const std::string& name, const std::string& created_at) {
    std::string id = util::new_uuid_v4();
    c.execute("INSERT INTO people (id, name, created_at) VALUES (?, ?, ?)", id, name, created_at);
    return id;
}

awaitable<std::vector<Person>> fetch_people(db::Pool& pool) {
    co_return co_await db::with_answered_errors(pool, [](db::Connection& c) {
        std::vector<Person> people;
        for (const auto& row : c.query(ALL_PEOPLE))
            people.push_back(Person::from_row(row));
        return people;
    });
}

awaitable<Person> create_person(db::Pool& pool, std::string name) {
    // Checked before the pool is involved, so a blank name costs no connection.
    if (util::trim_unicode_whitespace(name).empty()) throw AppError::bad_request("name is required");
    co_return co_await db::with_answered_errors(pool, [&name](db::Connection& c) {
        if (person_named(c, name)) throw AppError::conflict("a person with that name already exists");
        // Filled from the values being inserted instead of read back, so the answer's created_at
        // is the very string stored.
        Person person;
        person.name = name;
        person.created_at = util::now_rfc3339();
        person.id = insert_person(c, person.name, person.created_at);
        return person;
    });
}

} // namespace corvila::ai::faces
