"""The users API of loopback.py as a Flask app, for the test clients and httpx's WSGI transport."""

import flask

from loopback import USERS


def create_app():
    app = flask.Flask("users")
    app.testing = True  # view errors reach the test client

    @app.get("/users")
    def list_users():
        return flask.jsonify(list(USERS.values()))

    @app.post("/users")
    def create_user():
        data = flask.request.get_json(silent=True)
        if isinstance(data, dict) and data.get("name"):
            return flask.jsonify({"id": 3, "name": data["name"]}), 201
        return flask.jsonify({"error": "name required"}), 400

    @app.get("/users/<path:user>")
    def get_user(user):
        found = USERS.get(int(user)) if user.isdigit() else None
        return (flask.jsonify(found), 200) if found else (flask.jsonify({"error": "not found"}), 404)

    @app.delete("/users/<int:user>")
    def delete_user(user):
        return "", 204 if user in USERS else 404

    @app.get("/old-users")
    def old_users():
        return flask.redirect("/users", 301)

    @app.put("/pets/<pet>")
    def put_pet(pet):
        data = flask.request.get_json(silent=True)
        if isinstance(data, dict) and data.get("name"):
            return flask.jsonify(data), 200  # echoed as received, valid or not
        return flask.jsonify({"error": "name required"}), 400

    @app.post("/pets/<pet>/photo")
    def upload_photo(pet):
        sent = "photo" in flask.request.files or "photo" in flask.request.form
        return "", 201 if sent else 400

    @app.get("/events")
    def events():
        def endless():
            count = 0
            while True:  # the test client reads what the test reads, and no further
                yield f"data: {count}\n\n"
                count += 1

        return flask.Response(endless(), mimetype="text/event-stream")

    @app.get("/boom")
    def boom():
        raise LookupError("view failed")

    return app


async def asgi_app(scope, receive, send):
    """A bare ASGI app answering every request with its path and body."""
    body = b""
    while True:
        message = await receive()
        body += message.get("body", b"")
        if not message.get("more_body"):
            break
    await send({"type": "http.response.start", "status": 200, "headers": [(b"content-type", b"text/plain")]})
    await send({"type": "http.response.body", "body": scope["path"].encode() + b" " + body})
