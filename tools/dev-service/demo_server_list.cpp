/*
 * Builds the demo server list by parsing a JSON literal on every call, so each caller gets a
 * document of its own. The entries differ in which optional fields they carry: one uses host
 * instead of address, one lacks unavailable_message, and one has no population.
 */
#include "demo_server_list.h"

Json demo_server_list() {
  return Json::parse(R"({
  "servers": [
    {
      "id": 4001,
      "available": 1,
      "name": "Wrenfall Vale",
      "title": "PvE",
      "population": "Low",
      "address": "127.0.0.1",
      "category": "Recommended",
      "queue": "",
      "port": 7801
    },
    {
      "id": 4002,
      "available": 2,
      "name": "Ashen Reach",
      "title": "PvP",
      "population": "High",
      "host": "localhost",
      "category": "Open world",
      "queue": "No queue",
      "port": 7802,
      "unavailable_message": ""
    },
    {
      "id": 4003,
      "available": 0,
      "name": "Old Harbor",
      "title": "Classic",
      "address": "127.0.0.1",
      "category": "Legacy",
      "queue": "",
      "port": 7803,
      "unavailable_message": "Old Harbor is closed for maintenance."
    }
  ],
  "sort_criterion": 2
})");
}
